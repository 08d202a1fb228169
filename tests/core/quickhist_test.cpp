/*
 * Tests the quick histogram descriptor. The extractor takes an 8-bit frame of one or three
 * channels, halves it by default and cuts it into 4 x 3 overlapping tiles. It counts each tile's
 * grey levels into 16 bins, each tile adding up to 1/12, for 192 floats in one row. The tests pin
 * those values bit for bit against hand counts and golden files, and check which frames and
 * parameters are refused with which OpenCV error. They also cover the halved chi-square distance,
 * the descriptor's type, and writing and reading its stored histogram.
 */
#include "CvErrors.h"
#include "descriptors/FrameDescriptorExtractor.h"

#include "TestSupport.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

using tessaly::ColHistFrameDescriptorExtractor;
using tessaly::FrameDescriptor;
using tessaly::FrameDescriptorExtractor;
using tessaly::QuickHistogramFrameDescriptorExtractor;
using QuickHistogram = QuickHistogramFrameDescriptorExtractor::QuickHistogramFrameDescriptor;

namespace {

// With the defaults a 640 x 480 frame is shrunk to 320 x 240 and cut into 4 x 3 tiles of
// 103 x 99 pixels.
const int kOriginsX[] = {0, 72, 144, 216};
// The origins step 72 across and 69 down while tiles are 103 x 99, so neighbouring tiles overlap;
// the last tile ends at 216 + 103 = 319 across and 138 + 99 = 237 down, leaving column 319 and
// rows 237 to 239 in no tile.
const int kOriginsY[] = {0, 69, 138};
constexpr int kTileW = 103;
constexpr int kTileH = 99;
constexpr int kBins = 16;

// Runs action and demands a cv::Exception whose code and bare message (e.err, without file and
// line) both match; returning normally is recorded as a failure.
void expectCvError(const std::function<void()>& action, int code, const std::string& text) {
    try {
        action();
        ADD_FAILURE() << "expected a cv::Exception with \"" << text << "\"";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, code) << e.what();
        EXPECT_EQ(e.err, text);
    }
}

cv::Mat histogramOf(const cv::Ptr<FrameDescriptor>& descriptor) {
    // dynamicCast gives an empty pointer for any other descriptor kind, which becomes a
    // std::runtime_error rather than a null dereference in getHistogram.
    const cv::Ptr<QuickHistogram> quick = descriptor.dynamicCast<QuickHistogram>();
    if (!quick)
        throw std::runtime_error("not a quick histogram descriptor");
    return quick->getHistogram();
}

cv::Ptr<FrameDescriptor> quickOf(const std::vector<float>& values) {
    // The true flag copies the floats, so the Mat owns them after the vector, often a temporary,
    // is gone; reshape(1, 1) makes one single-channel row.
    return cv::makePtr<QuickHistogram>(cv::Mat(values, true).reshape(1, 1));
}

// The value one pixel adds to its tile's bin: ((1 / w) / h) / 12 in single precision.
float pixelShare() {
    // Dividing step by step in float, in this order, is what lets the tile tests compare with
    // EXPECT_EQ; another order or double precision could change the last bit.
    float f = 1.0f / float(kTileW);
    f = f / float(kTileH);
    return f / 12.0f;
}

bool bitwiseEqual(const cv::Mat& a, const cv::Mat& b) {
    // Equal only when type, size and every byte agree, so two results that differ in the last bit
    // of one float count as different.
    return a.type() == b.type() && a.size() == b.size() &&
           std::memcmp(a.ptr(), b.ptr(), a.total() * a.elemSize()) == 0;
}

// ---- Uniform frames ----

struct UniformCase {
    int grey;
    // Bins are 16 grey levels wide, so the bin is grey / 16 rounded down: 15 is in bin 0, 16 in
    // bin 1, 200 in bin 12 and 255 in bin 15.
    int bin;
};

class QuickUniform : public ::testing::TestWithParam<UniformCase> {};

TEST_P(QuickUniform, EveryTileHoldsOneTwelfthInTheGreyLevelsBin) {
    const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(GetParam().grey));
    const cv::Mat h = histogramOf(QuickHistogramFrameDescriptorExtractor().extract(frame));
    ASSERT_EQ(h.type(), CV_32FC1);
    ASSERT_EQ(h.size(), cv::Size(192, 1));
    for (int t = 0; t < 12; ++t) {
        for (int b = 0; b < kBins; ++b) {
            // Tile t's bins take columns t * 16 to t * 16 + 15.
            const float value = h.at<float>(0, t * kBins + b);
            if (b == GetParam().bin)
                EXPECT_NEAR(value, 1.0 / 12.0, 1e-6) << "tile " << t;
            else
                EXPECT_EQ(value, 0.0f) << "tile " << t << " bin " << b;
        }
    }
    // Twelve tiles of one twelfth each add up to 1.
    EXPECT_NEAR(cv::sum(h)[0], 1.0, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Greys, QuickUniform,
                         ::testing::Values(UniformCase{0, 0}, UniformCase{15, 0}, UniformCase{16, 1},
                                           UniformCase{128, 8}, UniformCase{200, 12}, UniformCase{255, 15}));

// ---- Tile geometry ----

struct WhiteRect {
    const char* name;
    cv::Rect shrunk;  // in the 320 x 240 image the histogram is taken on
};

class QuickTiles : public ::testing::TestWithParam<WhiteRect> {};

// A black frame with one white rectangle, placed on even coordinates so that halving the frame
// keeps it sharp. Each tile's white bin must count exactly the rectangle's pixels inside the
// tile at the listed origin and size, and its black bin the rest.
TEST_P(QuickTiles, CountThePixelsOfEachTileAtItsOrigin) {
    const cv::Rect shrunk = GetParam().shrunk;
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(0));
    // Each shrunk coordinate is doubled, so the white area covers whole 2 x 2 blocks of the 640 x
    // 480 frame and halving leaves no grey edge.
    frame(cv::Rect(shrunk.x * 2, shrunk.y * 2, shrunk.width * 2, shrunk.height * 2)).setTo(cv::Scalar::all(255));
    const cv::Mat h = histogramOf(QuickHistogramFrameDescriptorExtractor().extract(frame));
    ASSERT_EQ(h.cols, 192);
    // Tiles are numbered row by row, left to right, the order of kOriginsY outer and kOriginsX
    // inner.
    int tile = 0;
    for (int y0 : kOriginsY) {
        for (int x0 : kOriginsX) {
            // The intersection gives the tile's white pixels; for bottomRightQuarter, (216, 138,
            // 104, 102) & (216, 138, 103, 99) is 103 x 99, the whole last tile, while the extra
            // column and rows fall in no tile.
            const int white = (cv::Rect(x0, y0, kTileW, kTileH) & shrunk).area();
            const int black = kTileW * kTileH - white;
            // White 255 counts in bin 15 and black 0 in bin 0.
            EXPECT_EQ(h.at<float>(0, tile * kBins + 15), float(white) * pixelShare()) << "tile " << tile;
            EXPECT_EQ(h.at<float>(0, tile * kBins + 0), float(black) * pixelShare()) << "tile " << tile;
            ++tile;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rects, QuickTiles,
    ::testing::Values(WhiteRect{"topLeftCornerUpToTheSecondOrigins", {0, 0, 72, 69}},
                      WhiteRect{"bottomRightQuarter", {216, 138, 104, 102}},
                      WhiteRect{"lastColumnLiesOutsideEveryTile", {319, 0, 1, 240}},
                      WhiteRect{"lastRowsLieOutsideEveryTile", {0, 237, 320, 3}},
                      WhiteRect{"middle", {100, 60, 120, 90}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Channels ----

TEST(QuickHistogram, ASingleChannelFrameMatchesTheColourFrameItIsTheGreyOf) {
    // A fixed seed makes the random frame the same on every run.
    cv::RNG rng(5);
    cv::Mat colour(480, 640, CV_8UC3);
    rng.fill(colour, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(colour, colour, cv::Size(9, 9), 3.0);
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    const QuickHistogramFrameDescriptorExtractor extractor;
    const cv::Mat fromGrey = histogramOf(extractor.extract(grey));
    // The grey frame is the BGR-to-grey conversion of the colour one, and both must give the same
    // bits.
    EXPECT_TRUE(bitwiseEqual(fromGrey, histogramOf(extractor.extract(colour))));
    // More than 12 nonzero values means some tile spreads over at least two bins, so the match is
    // not between near-empty histograms.
    EXPECT_GT(cv::countNonZero(fromGrey), 12);
}

TEST(QuickHistogram, RejectsFramesWithOtherChannelCounts) {
    const QuickHistogramFrameDescriptorExtractor extractor;
    // Only 1 and 3 channels are accepted; 2 and 4 both get the same StsBadArg text.
    for (int channels : {2, 4})
        expectCvError([&] { extractor.extract(cv::Mat(480, 640, CV_8UC(channels), cv::Scalar::all(1))); },
                      cv::Error::StsBadArg, "Invalid number of image channels (1 or 3 allowed).");
}

TEST(QuickHistogram, RejectsFramesItCannotCount) {
    const QuickHistogramFrameDescriptorExtractor extractor;
    // Each frame must raise StsBadArg: an empty Mat, a 16-bit frame, and two frames too small once
    // halved, 1 x 1 becoming nothing and 4 x 4 becoming 2 x 2.
    const std::vector<cv::Mat> frames = {
        cv::Mat(),
        cv::Mat(480, 640, CV_16UC1, cv::Scalar(1000)),
        cv::Mat(1, 1, CV_8UC3, cv::Scalar::all(9)),  // halves to nothing
        cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(9)),  // tiles of 0 pixels
    };
    for (size_t i = 0; i < frames.size(); ++i) {
        try {
            extractor.extract(frames[i]);
            ADD_FAILURE() << "frame " << i << " was accepted";
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.code, cv::Error::StsBadArg) << "frame " << i << ": " << e.what();
        }
    }
}

// ---- Distance ----

TEST(QuickHistogramDistance, IsHalfTheChiSquareWithThisHistogramFirst) {
    const cv::Ptr<FrameDescriptor> even = quickOf({0.5f, 0.5f});
    const cv::Ptr<FrameDescriptor> peak = quickOf({1.0f, 0.0f});
    // (0.5 - 1)^2 / 0.5 + (0.5 - 0)^2 / 0.5 = 1; the other way round the empty bin is skipped.
    EXPECT_DOUBLE_EQ(even->distance(*peak), 0.5);
    // The distance divides by this descriptor's bins, so swapping the two sides changes the
    // result.
    EXPECT_DOUBLE_EQ(peak->distance(*even), 0.125);
    EXPECT_EQ(even->distance(*even), 0.0);
}

TEST(QuickHistogramDistance, OfAFrameToItselfIsZeroAndGrowsWithDifference) {
    const QuickHistogramFrameDescriptorExtractor extractor;
    // Grey 40 falls in bin 2 and grey 220 in bin 13, so the half-bright frame moves part of each
    // tile's count to another bin.
    const cv::Ptr<FrameDescriptor> dark = extractor.extract(cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(40)));
    cv::Mat half(480, 640, CV_8UC3, cv::Scalar::all(40));
    half.colRange(0, 320).setTo(cv::Scalar::all(220));
    const cv::Ptr<FrameDescriptor> halfBright = extractor.extract(half);
    EXPECT_EQ(dark->distance(*dark), 0.0);
    EXPECT_EQ(halfBright->distance(*halfBright), 0.0);
    EXPECT_GT(dark->distance(*halfBright), 0.0);
}

TEST(QuickHistogramDistance, RefusesOtherKindsAndOtherLengths) {
    const cv::Ptr<FrameDescriptor> quick = quickOf({0.25f, 0.75f});
    // A colour histogram descriptor is another kind and trips the type assertion, whose text is
    // checked; a three-bin quick histogram against a two-bin one must throw as well.
    const cv::Ptr<FrameDescriptor> colour =
        cv::makePtr<ColHistFrameDescriptorExtractor::ColHistFrameDescriptor>(cv::Mat::zeros(1, 1024, CV_8U));
    expectCvError([&] { quick->distance(*colour); }, cv::Error::StsAssert,
                  "second.getType() == FrameDescriptor::QUICKHIST");
    EXPECT_THROW(quick->distance(*quickOf({0.25f, 0.25f, 0.5f})), cv::Exception);
}

TEST(QuickHistogramDescriptor, IsNotAVector) {
    const cv::Ptr<FrameDescriptor> quick = quickOf({1.0f});
    // A quick histogram reports that it has no vector form and hands back an empty Mat.
    EXPECT_FALSE(quick->isVector());
    EXPECT_TRUE(quick->getVector().empty());
    EXPECT_EQ(quick->getType(), FrameDescriptor::QUICKHIST);
}

// ---- Placeholders and stored histograms ----

std::string writtenNode(const FrameDescriptor& descriptor) {
    // The ".yml" name picks YAML and MEMORY keeps the text in memory for releaseAndGetString; the
    // descriptor writes its fields inside a map named descriptor.
    cv::FileStorage fs(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    fs << "descriptor" << "{";
    descriptor.write(fs);
    fs << "}";
    return fs.releaseAndGetString();
}

TEST(QuickHistogramDescriptor, PlaceholderHoldsZerosUntilAStoredHistogramReplacesThem) {
    const QuickHistogramFrameDescriptorExtractor extractor;
    EXPECT_EQ(extractor.getType(), FrameDescriptor::QUICKHIST);
    // A fresh descriptor from the extractor is the placeholder that read later fills in.
    const cv::Ptr<FrameDescriptor> placeholder = extractor.createDescriptor();
    const cv::Mat zeros = histogramOf(placeholder);
    EXPECT_EQ(zeros.type(), CV_32FC1);
    EXPECT_EQ(zeros.size(), cv::Size(192, 1));
    EXPECT_EQ(cv::countNonZero(zeros), 0);

    cv::RNG rng(9);
    cv::Mat frame(480, 640, CV_8UC3);
    rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
    const cv::Ptr<FrameDescriptor> original = extractor.extract(frame);
    const std::string yaml = writtenNode(*original);
    cv::FileStorage in(yaml, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    // Reading the node written from the real histogram must replace every zero, leaving a
    // bit-identical histogram at distance 0.
    placeholder->read(in["descriptor"]);
    EXPECT_TRUE(bitwiseEqual(histogramOf(placeholder), histogramOf(original)));
    EXPECT_EQ(placeholder->distance(*original), 0.0);
}

// A placeholder of zeros has a chi-square distance of 0 to every histogram: a document without the
// values must not produce one.
TEST(QuickHistogramDescriptor, NodesWithoutStoredValuesAreRefused) {
    const QuickHistogramFrameDescriptorExtractor extractor;
    // "descriptor" and "vectors" are maps without h, "emptied" holds a 0 x 0 h matrix, and
    // "missing" names no node at all.
    cv::FileStorage in("%YAML:1.0\ndescriptor: { other: 1 }\nvectors: { v: [ 1, 2 ] }\n"
                       "emptied: { h: !!opencv-matrix { rows: 0, cols: 0, dt: f, data: [] } }\n",
                       cv::FileStorage::READ | cv::FileStorage::MEMORY | cv::FileStorage::FORMAT_YAML);
    const std::pair<const char*, const char*> cases[] = {
        {"descriptor", "A keyframe descriptor has no \"h\" values."},
        {"missing", "A keyframe descriptor has no \"h\" values."},
        {"vectors", "A keyframe descriptor has no \"h\" values."},
        {"emptied", "A keyframe descriptor has empty \"h\" values."},
    };
    for (const auto& [node, message] : cases) {
        SCOPED_TRACE(node);
        // A fresh placeholder for each case, so one case's read cannot leave values for the next.
        const cv::Ptr<FrameDescriptor> placeholder = extractor.createDescriptor();
        const cv::Exception e = tessaly::test::raised([&] { placeholder->read(in[node]); });
        EXPECT_EQ(e.code, cv::Error::StsParseError);
        EXPECT_EQ(e.err, message);
    }
}

// ---- Parameters ----

// Exposes the protected parameters, as a configured subclass would set them.
class ConfigurableQuick : public QuickHistogramFrameDescriptorExtractor {
public:
    // These write the protected fields with no check, so a bad factor is only caught when extract
    // runs.
    void setDownscaleDirectly(int value) { downscale = value; }
    void setTilesDirectly(int x, int y) {
        tilesX = x;
        tilesY = y;
    }
};

TEST(QuickHistogram, SettersAcceptOnlySoundValues) {
    QuickHistogramFrameDescriptorExtractor extractor;
    // The overlap must lie within 0 to 1, both ends included.
    for (float bad : {1.5f, -0.1f})
        expectCvError([&] { extractor.setTileOverlap(bad); }, cv::Error::StsBadArg,
                      "Invalid tile overlap factor value.");
    extractor.setTileOverlap(0.0f);
    extractor.setTileOverlap(1.0f);
    expectCvError([&] { extractor.setBins(-1); }, cv::Error::StsBadArg, "Invalid histogram bins count.");
    // setBins takes zero and the placeholder then has no columns, but extract refuses zero bins
    // with the same text as -1.
    extractor.setBins(0);
    EXPECT_EQ(histogramOf(extractor.createDescriptor()).cols, 0);
    expectCvError([&] { extractor.extract(cv::Mat(480, 640, CV_8UC1, cv::Scalar(3))); }, cv::Error::StsBadArg,
                  "Invalid histogram bins count.");
}

TEST(QuickHistogram, RejectsDownscaleFactorsBelowOne) {
    ConfigurableQuick extractor;
    for (int factor : {0, -2}) {
        // Both 0 and -2 pass the direct setter and must be refused by extract.
        extractor.setDownscaleDirectly(factor);
        expectCvError([&] { extractor.extract(cv::Mat(480, 640, CV_8UC1, cv::Scalar(3))); }, cv::Error::StsBadArg,
                      "The downscale factor must be 1 or more.");
    }
}

// setDefaultParameters resets the grid and bins but keeps the downscale factor: with factor 1
// a frame gives what the defaults give for the same frame at twice the size.
TEST(QuickHistogram, DefaultParametersKeepTheDownscaleFactor) {
    ConfigurableQuick extractor;
    extractor.setDownscaleDirectly(1);
    extractor.setTilesDirectly(2, 2);
    extractor.setBins(4);
    extractor.setTileOverlap(0.0f);
    extractor.setDefaultParameters();
    // 192 columns again shows the 4 x 3 grid and 16 bins came back.
    EXPECT_EQ(histogramOf(extractor.createDescriptor()).cols, 192);

    cv::RNG rng(12);
    cv::Mat small(240, 320, CV_8UC1);
    rng.fill(small, cv::RNG::UNIFORM, 0, 256);
    cv::Mat doubled;
    // Nearest-neighbour doubling turns each pixel into a 2 x 2 block; the test expects the default
    // halving of doubled to count the same pixels as factor 1 on small, to the bit.
    cv::resize(small, doubled, cv::Size(640, 480), 0, 0, cv::INTER_NEAREST);
    EXPECT_TRUE(bitwiseEqual(histogramOf(extractor.extract(small)),
                             histogramOf(QuickHistogramFrameDescriptorExtractor().extract(doubled))));
}

TEST(QuickHistogram, IsTheRegisteredKindFive) {
    // Looks the extractor up by descriptor type and checks that it reports that type back.
    EXPECT_EQ(FrameDescriptorExtractor::getExtractor(FrameDescriptor::QUICKHIST)->getType(), FrameDescriptor::QUICKHIST);
}

// ---- Golden vectors ----

cv::Mat floatsFromHex(const std::string& hex) {
    std::vector<uchar> bytes;
    // Two hex digits make one byte; a final odd digit is ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(uchar(std::stoi(hex.substr(i, 2), nullptr, 16)));
    // Four bytes make one float; fewer than four left over are dropped.
    cv::Mat values(1, int(bytes.size() / 4), CV_32F);
    for (int i = 0; i < values.cols; ++i) {
        // Bytes are joined low byte first, as the key's _le says, and memcpy moves the bits into
        // the float unchanged, with no conversion or rounding.
        const std::uint32_t bits = std::uint32_t(bytes[size_t(4 * i)]) | std::uint32_t(bytes[size_t(4 * i + 1)]) << 8 |
                                   std::uint32_t(bytes[size_t(4 * i + 2)]) << 16 |
                                   std::uint32_t(bytes[size_t(4 * i + 3)]) << 24;
        std::memcpy(values.ptr<float>(0) + i, &bits, sizeof bits);
    }
    return values;
}

TEST(QuickHistogramGolden, HistogramsMatchTheIndependentComputationBitForBit) {
    const std::string dir = tessaly::test::goldenDir();
    const std::string framesDir = tessaly::test::goldenFramesDir();
    // Without the golden frames the test is skipped, not failed.
    if (framesDir.empty()) GTEST_SKIP() << tessaly::test::goldenFramesMissing();
    std::ifstream in(dir + "/descriptors.json");
    ASSERT_TRUE(in) << "cannot read " << dir << "/descriptors.json";
    const nlohmann::json golden = nlohmann::json::parse(in);
    const QuickHistogramFrameDescriptorExtractor extractor;
    int checked = 0;
    for (const auto& [name, kinds] : golden.at("frames").items()) {
        SCOPED_TRACE(name);
        // IMREAD_COLOR loads three channels, the path a video frame takes.
        const cv::Mat frame = cv::imread(framesDir + "/" + name + ".png", cv::IMREAD_COLOR);
        ASSERT_FALSE(frame.empty());
        const cv::Mat expected = floatsFromHex(kinds.at("quickhist_float32_le").get<std::string>());
        const cv::Mat actual = histogramOf(extractor.extract(frame));
        ASSERT_EQ(actual.size(), expected.size());
        EXPECT_TRUE(bitwiseEqual(actual, expected));
        ++checked;
    }
    // At least six frames must have been compared, so a golden file with fewer entries fails.
    EXPECT_GE(checked, 6);
}

}  // namespace
