/*
 * Tests the two gradient-histogram extractors by feeding synthetic frames through extract() and
 * checking the byte vectors tile by tile, 16 tiles of 64 bins each. The static gradientImage is
 * also checked directly, with the expected 8-bit value worked out for each edge. Other tests cover
 * descriptor types and lengths, zero placeholders, distance symmetry, the tile-overlap setter, and
 * a parameter reset done through a subclass that writes the protected fields. They also check that
 * bad frames and settings raise cv::Exception StsBadArg, and compare vectors and float distances
 * against a JSON golden file, skipping when its frame folder is absent.
 */
#include "descriptors/FrameDescriptorExtractor.h"

#include "TestSupport.h"

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

using tessaly::FrameDescriptor;
using tessaly::FrameDescriptorExtractor;
using tessaly::GradHistFrameDescriptorExtractor;
using tessaly::GradRGHistFrameDescriptorExtractor;

namespace {

// kTiles * kBinsPerTile = 1024 is the default vector length; tile t occupies bytes [t * 64, t * 64
// + 64), which nonZeroBins and expectEqualTiles index by.
constexpr int kTiles = 16;
constexpr int kBinsPerTile = 64;

// Compares the bare message e.err, not the formatted what(); a normal return fails the test, and
// an exception of another type escapes to gtest.
void expectCvError(const std::function<void()>& action, int code, const std::string& text) {
    try {
        action();
        ADD_FAILURE() << "expected a cv::Exception with \"" << text << "\"";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, code) << e.what();
        EXPECT_EQ(e.err, text);
    }
}

// cv::Mat takes rows first, so height comes before width; every pixel gets the one BGR colour.
cv::Mat uniformFrame(cv::Vec3b bgr, int width = 640, int height = 480) {
    return cv::Mat(height, width, CV_8UC3, cv::Scalar(bgr[0], bgr[1], bgr[2]));
}

// Columns [0, 320) stay black and [320, 640) turn white, so the only edge lies between columns 319
// and 320.
cv::Mat halfBlackHalfWhite() {
    cv::Mat frame = uniformFrame({0, 0, 0});
    frame.colRange(320, 640).setTo(cv::Scalar::all(255));
    return frame;
}

// Black frame with a band of columns [256, 384) striped two columns black, two white: every
// column inside the band has the strongest gradient, not just the two at a single edge.
cv::Mat wideEdgeBand() {
    cv::Mat frame = uniformFrame({0, 0, 0});
    // Each 4-column period starting at x keeps x and x + 1 black and whitens x + 2 and x + 3; the
    // first period whitens 258–259 and the last (x = 380) whitens 382–383.
    for (int x = 256; x < 384; x += 4)
        frame.colRange(x + 2, x + 4).setTo(cv::Scalar::all(255));
    return frame;
}

cv::Mat vectorOf(const cv::Ptr<FrameDescriptor>& descriptor) {
    return descriptor->getVector();
}

// Indices within a tile whose byte is non-zero.
std::set<int> nonZeroBins(const cv::Mat& vector, int tile, int binsPerTile) {
    std::set<int> bins;
    for (int b = 0; b < binsPerTile; ++b)
        if (vector.at<uchar>(0, tile * binsPerTile + b) != 0)
            bins.insert(b);
    return bins;
}

// A single differing byte gives a non-zero infinity norm and names the tile; integer division
// ignores a partial tail, and a vector with fewer than two tiles checks nothing.
void expectEqualTiles(const cv::Mat& vector, int binsPerTile) {
    const int tiles = vector.cols / binsPerTile;
    for (int t = 1; t < tiles; ++t)
        EXPECT_EQ(cv::norm(vector.colRange(0, binsPerTile),
                           vector.colRange(t * binsPerTile, (t + 1) * binsPerTile), cv::NORM_INF),
                  0.0)
            << "tile " << t;
}

// ---- Uniform frames: where the weight of every tile goes ----

struct UniformCase {
    // Becomes the test-name suffix through the lambda given to INSTANTIATE_TEST_SUITE_P.
    const char* name;
    cv::Vec3b bgr;
    std::set<int> gradRGBins;  // gradient, red and green bins of each gradient-RG tile
};

class UniformFrames : public ::testing::TestWithParam<UniformCase> {};

TEST_P(UniformFrames, GradientHistogramPutsEveryTileIntoBinZero) {
    const cv::Mat v = vectorOf(GradHistFrameDescriptorExtractor().extract(uniformFrame(GetParam().bgr)));
    ASSERT_EQ(v.cols, kTiles * kBinsPerTile);
    for (int t = 0; t < kTiles; ++t)
        EXPECT_EQ(nonZeroBins(v, t, kBinsPerTile), std::set<int>{0}) << "tile " << t;
    expectEqualTiles(v, kBinsPerTile);
}

// The expected bins fit red = 32 + r / 16 and green = 48 + g / 16. For pure red (0, 0, 255), red
// chromaticity 255 gives 32 + 15 = 47 and green 0 gives 48; black lands in 32 and 48.
TEST_P(UniformFrames, GradientRGHistogramUsesTheGradientAndChromaticityBins) {
    const cv::Mat v = vectorOf(GradRGHistFrameDescriptorExtractor().extract(uniformFrame(GetParam().bgr)));
    ASSERT_EQ(v.cols, kTiles * kBinsPerTile);
    for (int t = 0; t < kTiles; ++t)
        EXPECT_EQ(nonZeroBins(v, t, kBinsPerTile), GetParam().gradRGBins) << "tile " << t;
    expectEqualTiles(v, kBinsPerTile);
}

// Grey (c, c, c) has chromaticity 85 in every channel: red bin 32 + 5, green bin 48 + 5.
// (10, 20, 30) has chromaticity (42, 85, 127): red 127 -> 32 + 7, green 85 -> 48 + 5.
INSTANTIATE_TEST_SUITE_P(
    Frames, UniformFrames,
    ::testing::Values(UniformCase{"black", {0, 0, 0}, {0, 32, 48}},
                      UniformCase{"grey", {128, 128, 128}, {0, 37, 53}},
                      UniformCase{"white", {255, 255, 255}, {0, 37, 53}},
                      UniformCase{"brown", {10, 20, 30}, {0, 39, 53}},
                      UniformCase{"pureRed", {0, 0, 255}, {0, 47, 48}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The gradient image ----

TEST(GradientImage, HalfBlackHalfWhiteHasFullGradientOnlyAtTheTwoBorderColumns) {
    // A full 0-to-255 step saturates exactly the two columns on either side of it; the frame
    // border columns stay 0.
    const cv::Mat g = GradHistFrameDescriptorExtractor::gradientImage(halfBlackHalfWhite());
    ASSERT_EQ(g.type(), CV_8UC1);
    ASSERT_EQ(g.size(), cv::Size(640, 480));
    cv::Mat expected = cv::Mat::zeros(480, 640, CV_8U);
    expected.colRange(319, 321).setTo(255);
    EXPECT_EQ(cv::norm(g, expected, cv::NORM_INF), 0.0);
}

TEST(GradientImage, AConstantFrameHasNoGradient) {
    EXPECT_EQ(cv::countNonZero(GradHistFrameDescriptorExtractor::gradientImage(uniformFrame({40, 90, 200}))), 0);
}

// The grey conversion weighs channel 0 as red: blue (255, 0, 0) becomes 76 and red (0, 0, 255)
// becomes 29. Between bands black | blue | red the two edges then have the steps 76 and 47;
// each saturates or not in the Sobel stage, and the stretch maps them to 255 and 187. With the
// usual blue weighting (29 and 76) the edges would come out 157 and 255 instead.
TEST(GradientImage, GreyWeightsTreatChannelZeroAsRed) {
    // Width 90 and height 30, with bands black [0, 30), BGR blue [30, 60) and red [60, 90).
    cv::Mat frame = uniformFrame({0, 0, 0}, 90, 30);
    frame.colRange(30, 60).setTo(cv::Scalar(255, 0, 0));
    frame.colRange(60, 90).setTo(cv::Scalar(0, 0, 255));
    const cv::Mat g = GradHistFrameDescriptorExtractor::gradientImage(frame);
    // Rows 0 and 29 are border rows, so the values must not depend on how the border is handled.
    for (int y : {0, 15, 29}) {
        EXPECT_EQ(g.at<uchar>(y, 29), 255);
        EXPECT_EQ(g.at<uchar>(y, 30), 255);
        EXPECT_EQ(g.at<uchar>(y, 59), 187);
        EXPECT_EQ(g.at<uchar>(y, 60), 187);
        // Columns 10, 45 and 75 lie mid-band, away from both edges, where the gradient must
        // vanish.
        EXPECT_EQ(g.at<uchar>(y, 10), 0);
        EXPECT_EQ(g.at<uchar>(y, 45), 0);
        EXPECT_EQ(g.at<uchar>(y, 75), 0);
    }
}

// ---- Edge frames ----

// Two full-gradient columns carry far too little weight to survive the byte quantisation
// (about 37 of 256 x 192 weight units), so the descriptor is that of a uniform frame.
TEST(GradientHistogram, ASingleEdgeQuantisesLikeAUniformFrame) {
    const GradHistFrameDescriptorExtractor extractor;
    const cv::Mat edge = vectorOf(extractor.extract(halfBlackHalfWhite()));
    const cv::Mat flat = vectorOf(extractor.extract(uniformFrame({0, 0, 0})));
    EXPECT_EQ(cv::norm(edge, flat, cv::NORM_INF), 0.0);
}

// Tiles start at x0 = 0, 128, 256, 384 and are 256 wide: only the two middle tile columns hold
// the band [256, 384) well inside, where the weights are large.
TEST(GradientHistogram, AWideEdgeBandFillsTheTopBinOfTheTilesThatHoldIt) {
    const cv::Mat v = vectorOf(GradHistFrameDescriptorExtractor().extract(wideEdgeBand()));
    for (int t = 0; t < kTiles; ++t) {
        // Reads tiles row-major with four tile columns per row; columns 1 and 2 are the two middle
        // ones named above, and the other columns only keep bin 0.
        const int column = t % 4;
        const std::set<int> expected = (column == 1 || column == 2) ? std::set<int>{0, 63} : std::set<int>{0};
        EXPECT_EQ(nonZeroBins(v, t, kBinsPerTile), expected) << "tile " << t;
    }
}

// ---- Distances, lengths, placeholders ----

TEST(GradientDescriptors, HaveTheirTypesLengthsAndSelfDistanceZero) {
    // A fixed seed keeps the random 320x240 frame reproducible.
    cv::RNG rng(3);
    cv::Mat frame(240, 320, CV_8UC3);
    rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
    const cv::Ptr<FrameDescriptorExtractor> extractors[] = {
        cv::makePtr<GradHistFrameDescriptorExtractor>(), cv::makePtr<GradRGHistFrameDescriptorExtractor>()};
    const int types[] = {FrameDescriptor::GRADHIST, FrameDescriptor::GRADRGHIST};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(types[k]);
        EXPECT_EQ(extractors[k]->getType(), types[k]);
        const cv::Ptr<FrameDescriptor> d = extractors[k]->extract(frame);
        EXPECT_EQ(d->getType(), types[k]);
        EXPECT_TRUE(d->isVector());
        EXPECT_EQ(d->getVector().type(), CV_8UC1);
        EXPECT_EQ(d->getVector().size(), cv::Size(1024, 1));
        EXPECT_EQ(d->distance(*d), 0.0);
        // Extracting a clone must give distance 0, so the result depends on pixel values, not on
        // the Mat's storage.
        EXPECT_EQ(d->distance(*extractors[k]->extract(frame.clone())), 0.0);

        // createDescriptor builds a full-length, all-zero vector tagged with the extractor's type,
        // without reading a frame.
        const cv::Ptr<FrameDescriptor> placeholder = extractors[k]->createDescriptor();
        EXPECT_EQ(placeholder->getType(), types[k]);
        EXPECT_EQ(placeholder->getVector().size(), cv::Size(1024, 1));
        EXPECT_EQ(cv::countNonZero(placeholder->getVector()), 0);

        // The static factory, looked up by type id, returns an extractor that reports that same
        // type.
        EXPECT_EQ(FrameDescriptorExtractor::getExtractor(types[k])->getType(), types[k]);
    }
}

TEST(GradientDescriptors, AnEdgeIsFartherFromAFlatFrameThanFromItself) {
    const GradHistFrameDescriptorExtractor extractor;
    const cv::Ptr<FrameDescriptor> band = extractor.extract(wideEdgeBand());
    const cv::Ptr<FrameDescriptor> flat = extractor.extract(uniformFrame({0, 0, 0}));
    EXPECT_GT(band->distance(*flat), 0.0);
    // Checks exact equality, so the distance must be symmetric bit for bit, not only
    // approximately.
    EXPECT_EQ(band->distance(*flat), flat->distance(*band));
}

// ---- Parameters and rejected input ----

TEST(GradientHistogram, TileOverlapSetterAcceptsOnlyZeroToOne) {
    GradHistFrameDescriptorExtractor extractor;
    // NaN is included because it fails every ordered comparison, yet it must still be refused with
    // the same message as the out-of-range values.
    for (float bad : {1.5f, -0.1f, std::nanf("")})
        expectCvError([&] { extractor.setTileOverlap(bad); }, cv::Error::StsBadArg,
                      "Invalid tile overlap factor value.");
    const cv::Mat frame = wideEdgeBand();
    // The loop leaves the overlap at 1 for the equal-tiles check that follows it.
    for (float good : {0.0f, 1.0f}) {
        extractor.setTileOverlap(good);
        EXPECT_EQ(extractor.extract(frame)->getVector().cols, 1024);
    }
    // With overlap 1 every tile is the whole frame, so all tiles are equal.
    expectEqualTiles(extractor.extract(frame)->getVector(), kBinsPerTile);
}

// Exposes the protected parameters, as a configured subclass would set them.
class ConfigurableGradHist : public GradHistFrameDescriptorExtractor {
public:
    // Writes the protected fields without going through a setter, so values that extract() rejects
    // can be set.
    void setBinsDirectly(int value) { bins = value; }
    void setTilesDirectly(int x, int y) {
        tilesX = x;
        tilesY = y;
    }
};

TEST(GradientHistogram, DefaultParametersComeBack) {
    ConfigurableGradHist extractor;
    extractor.setBinsDirectly(8);
    extractor.setTilesDirectly(2, 3);
    extractor.setTileOverlap(0.0f);
    // The placeholder length is tilesX * tilesY * bins = 2 * 3 * 8 = 48, so createDescriptor sizes
    // from the current fields.
    EXPECT_EQ(extractor.createDescriptor()->getVector().cols, 2 * 3 * 8);
    extractor.setDefaultParameters();
    // After the reset the vector is byte-identical to a fresh extractor's, so every value set
    // above, overlap included, returns to its default.
    EXPECT_EQ(extractor.createDescriptor()->getVector().cols, 1024);
    const cv::Mat frame = wideEdgeBand();
    EXPECT_EQ(cv::norm(extractor.extract(frame)->getVector(),
                       GradHistFrameDescriptorExtractor().extract(frame)->getVector(), cv::NORM_INF),
              0.0);
}

TEST(GradientDescriptors, RejectFramesAndSettingsTheyCannotDescribe) {
    const GradHistFrameDescriptorExtractor grad;
    const GradRGHistFrameDescriptorExtractor gradRG;
    // The frames are empty, single-channel, four-channel, 16-bit and too small; only the StsBadArg
    // code is checked, not the message.
    const std::vector<cv::Mat> badFrames = {
        cv::Mat(),
        cv::Mat(48, 64, CV_8UC1, cv::Scalar(9)),
        cv::Mat(48, 64, CV_8UC4, cv::Scalar::all(9)),
        cv::Mat(48, 64, CV_16UC3, cv::Scalar::all(9)),
        cv::Mat(2, 2, CV_8UC3, cv::Scalar::all(9)),  // tiles would be 0 pixels wide
    };
    for (size_t i = 0; i < badFrames.size(); ++i) {
        SCOPED_TRACE(i);
        for (const FrameDescriptorExtractor* extractor :
             std::initializer_list<const FrameDescriptorExtractor*>{&grad, &gradRG}) {
            try {
                extractor->extract(badFrames[i]);
                ADD_FAILURE() << "extract accepted the frame";
            } catch (const cv::Exception& e) {
                EXPECT_EQ(e.code, cv::Error::StsBadArg) << e.what();
            }
        }
    }
    ConfigurableGradHist noBins;
    noBins.setBinsDirectly(0);
    // Bins of 0 pass the setter-free path and are only refused inside extract().
    expectCvError([&] { noBins.extract(wideEdgeBand()); }, cv::Error::StsBadArg, "Invalid histogram bins count.");
}

// ---- Golden vectors ----

std::vector<uchar> fromHex(const std::string& hex) {
    // Each two hex digits become one byte; a trailing odd character is dropped, and std::stoi
    // throws on a pair it cannot parse at all.
    std::vector<uchar> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(uchar(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The golden file lives in the golden directory; the frames come from a separate folder.
nlohmann::json loadGolden(const std::string& dir) {
    std::ifstream in(dir + "/descriptors.json");
    if (!in)
        throw std::runtime_error("cannot read " + dir + "/descriptors.json");
    return nlohmann::json::parse(in);
}

TEST(GradientGolden, DescriptorsMatchTheIndependentComputation) {
    const std::string dir = tessaly::test::goldenDir();
    const std::string framesDir = tessaly::test::goldenFramesDir();
    // A missing frame folder skips the test instead of failing it.
    if (framesDir.empty()) GTEST_SKIP() << tessaly::test::goldenFramesMissing();
    const nlohmann::json golden = loadGolden(dir);
    const GradHistFrameDescriptorExtractor grad;
    const GradRGHistFrameDescriptorExtractor gradRG;
    int checked = 0;
    // "frames" maps each frame name to an object whose "gradhist" and "gradrghist" keys hold hex
    // strings, and each frame is read from name.png.
    for (const auto& [name, kinds] : golden.at("frames").items()) {
        const cv::Mat frame = cv::imread(framesDir + "/" + name + ".png", cv::IMREAD_COLOR);
        ASSERT_FALSE(frame.empty()) << name;
        for (const auto& [kind, extractor] :
             {std::pair<std::string, const FrameDescriptorExtractor*>{"gradhist", &grad}, {"gradrghist", &gradRG}}) {
            SCOPED_TRACE(name + " " + kind);
            const std::vector<uchar> expected = fromHex(kinds.at(kind).get<std::string>());
            const cv::Mat actual = extractor->extract(frame)->getVector();
            ASSERT_EQ(size_t(actual.cols), expected.size());
            // Counting every mismatch, instead of stopping at the first, reports how far the
            // vector is off.
            int differing = 0;
            for (int i = 0; i < actual.cols; ++i)
                differing += actual.at<uchar>(0, i) != expected[size_t(i)];
            EXPECT_EQ(differing, 0);
            ++checked;
        }
    }
    // Each frame adds two checks, so 12 requires at least six frames with both kinds.
    EXPECT_GE(checked, 12);
}

TEST(GradientGolden, DistancesMatchTheIndependentComputation) {
    const std::string dir = tessaly::test::goldenDir();
    const std::string framesDir = tessaly::test::goldenFramesDir();
    if (framesDir.empty()) GTEST_SKIP() << tessaly::test::goldenFramesMissing();
    const nlohmann::json golden = loadGolden(dir);
    const GradHistFrameDescriptorExtractor grad;
    std::map<std::string, cv::Ptr<FrameDescriptor>> descriptors;
    // Caches descriptors by name, so a frame used in several pairs is read and extracted once.
    const auto descriptorOf = [&](const std::string& name) {
        auto found = descriptors.find(name);
        if (found == descriptors.end())
            found = descriptors.emplace(name, grad.extract(cv::imread(framesDir + "/" + name + ".png"))).first;
        return found->second;
    };
    const auto& pairs = golden.at("distances_float32").at("gradhist");
    ASSERT_FALSE(pairs.empty());
    for (const auto& [pair, value] : pairs.items()) {
        // Each key has the form "a|b" and is split at its first bar.
        const size_t bar = pair.find('|');
        const std::string a = pair.substr(0, bar), b = pair.substr(bar + 1);
        // The double distance is narrowed to float and compared exactly with the stored float32
        // value.
        EXPECT_EQ(float(descriptorOf(a)->distance(*descriptorOf(b))), value.get<float>()) << pair;
    }
}

}  // namespace
