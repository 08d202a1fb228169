/*
 * Tests the colour histogram extractor and the tile helpers it shares with other descriptor kinds:
 * the tile grid, sample binning, Gaussian tile weights, colour conversions and the weighted
 * histogram routine. A plain reference, written pixel by pixel from the definitions, gives the
 * expected bytes, and most tests demand that the extractor match it bit for bit. Parameters reach
 * the extractor through a small subclass, since only a subclass can set them, and `describe`
 * builds a fresh one for every frame. Refused input is checked by the exact error code and message
 * text. The golden tests compare against stored hex vectors and float distances, and skip when the
 * frames directory is absent.
 */
#include "CvErrors.h"
#include "descriptors/FrameDescriptorExtractor.h"
#include "descriptors/detail/TileHistograms.h"

#include "TestSupport.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

using tessaly::detail::ChannelBinTable;
using tessaly::ColHistFrameDescriptorExtractor;
using tessaly::FrameDescriptor;
using tessaly::detail::TileGrid;

namespace {

// ---- Helpers ----

using tessaly::test::raised;

// Both the error code and the full message are compared, so rewording any message in the library
// breaks these tests.
void expectBadArgument(const std::function<void()>& action, const std::string& message) {
    const cv::Exception e = raised(action);
    EXPECT_EQ(e.code, cv::Error::StsBadArg);
    EXPECT_EQ(e.err, message);
}

// Colour space codes follow referenceConvert: 1 is the opponent space, 2 the BGR bytes unchanged,
// 3 chromaticity. The defaults give 4 x 4 half-overlapping tiles of 32 + 16 + 16 = 64 bins, a
// 1024-byte vector.
struct Params {
    int colorSpace = 1;
    int tilesX = 4;
    int tilesY = 4;
    float overlap = 0.5f;
    int bins[3] = {32, 16, 16};
};

// The extractor with parameters that only a subclass can set.
class ConfiguredColHist : public ColHistFrameDescriptorExtractor {
public:
    // The members are assigned without checks. Invalid values only surface when extract runs,
    // which is what RefusesParametersThatLeaveNoBinOrTile relies on.
    explicit ConfiguredColHist(const Params& p) {
        colorSpace = p.colorSpace;
        tilesX = p.tilesX;
        tilesY = p.tilesY;
        tileOverlap = p.overlap;
        for (int c = 0; c < 3; ++c) channelBins[c] = p.bins[c];
    }
};

// Returns the descriptor's single row of bytes: tile after tile, each holding the bins of all
// three channels.
cv::Mat describe(const cv::Mat& frame, const Params& p = Params()) {
    return ConfiguredColHist(p).extract(frame)->getVector();
}

// The same seed always gives the same frame. The upper bound 256 is exclusive, so samples cover 0
// to 255.
cv::Mat noiseFrame(int width, int height, unsigned seed) {
    cv::Mat frame(height, width, CV_8UC3);
    cv::RNG(seed).fill(frame, cv::RNG::UNIFORM, 0, 256);
    return frame;
}

// Smooth colour fields: long runs of equal bins, the case where additions into one bin follow
// each other most closely.
cv::Mat smoothFrame(int width, int height, unsigned seed) {
    // The coarse source is at least 2 x 2, even for a 3 x 3 frame, so linear upscaling always has
    // something to blend.
    cv::Mat coarse = noiseFrame(width / 16 + 2, height / 16 + 2, seed);
    cv::Mat frame;
    cv::resize(coarse, frame, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
    return frame;
}

// Only the first row is read, two lowercase hex digits per byte, the form the golden JSON stores.
// The buffer holds the two digits and snprintf's terminator.
std::string hexOf(const cv::Mat& bytes) {
    std::string hex;
    char pair[3];
    for (int i = 0; i < bytes.cols; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes.at<uchar>(0, i));
        hex += pair;
    }
    return hex;
}

// Size and type are compared first because cv::norm needs matching inputs. Two empty matrices
// count as equal, and a zero NORM_INF means every element agrees.
bool sameBytes(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0.0);
}

// ---- A straightforward reference, written from the definitions ----
//
// Tile after tile, pixel after pixel, channel after channel, with the opponent space taken from
// its floating-point formulas. The extractor must give the same bytes, bit for bit.

cv::Mat referenceConvert(const cv::Mat& frame, int colorSpace) {
    // Channels are BGR. For the opponent space, pure blue (255, 0, 0) gives the mean 85, then (0 -
    // 510) * 0.25 + 127.5 = 0, then 255 * 0.25 + 127.5 = 191.25, truncated to 191. Both offset
    // channels stay within 0 to 255, so the casts never wrap.
    cv::Mat out(frame.size(), CV_8UC3);
    for (int y = 0; y < frame.rows; ++y) {
        for (int x = 0; x < frame.cols; ++x) {
            const cv::Vec3b c = frame.at<cv::Vec3b>(y, x);
            cv::Vec3b& o = out.at<cv::Vec3b>(y, x);
            if (colorSpace == 1) {
                o[0] = uchar(int((c[0] + c[1] + c[2]) / 3.0));
                o[1] = uchar(int((c[1] + c[2] - 2.0 * c[0]) * 0.25 + 127.5));
                o[2] = uchar(int((c[2] - 2.0 * c[1] + c[0]) * 0.25 + 127.5));
            } else if (colorSpace == 2) {
                o = c;
            } else {
                // Each channel's share of the sum is scaled to 255 and truncated, and black is
                // guarded to zero. (10, 20, 30) has sum 60, giving 42.5 -> 42, 85 and 127.5 ->
                // 127.
                const float sum = (float(c[1]) + float(c[2])) + float(c[0]);
                for (int k = 0; k < 3; ++k) o[k] = sum > 0 ? uchar(int(double(float(c[k]) / sum) * 255.0)) : 0;
            }
        }
    }
    return out;
}

// Tile width and height shared by all tiles, and each tile's top-left corner, listed row by row.
struct ReferenceGrid {
    int w, h;
    std::vector<cv::Point> origins;
};

// The divisor (1 - o) * (n - 1) + 1 is kept in float at every step, because single-precision
// rounding changes results such as the 0.3 case. For 640 wide, 4 tiles and o = 0.5: 640 / 2.5 =
// 256, and the origins are c * 0.5 * 256 = 0, 128, 256, 384.
ReferenceGrid referenceGrid(int width, int height, int tilesX, int tilesY, float o) {
    const float one = 1.0f;
    float dx = (one - o) * float(tilesX - 1);
    dx = dx + one;
    float dy = (one - o) * float(tilesY - 1);
    dy = dy + one;
    ReferenceGrid g{int(std::floor(float(width) / dx)), int(std::floor(float(height) / dy)), {}};
    for (int r = 0; r < tilesY; ++r) {
        for (int c = 0; c < tilesX; ++c) {
            g.origins.emplace_back(int(float(c) * (one - o) * float(g.w)), int(float(r) * (one - o) * float(g.h)));
        }
    }
    return g;
}

// With sigma -1, OpenCV derives sigma from the kernel size. The outer product is scaled by one
// reciprocal so the element at (h / 2, w / 2) is 1. Multiplying by s, rather than dividing,
// matches how the extractor is expected to compute each weight.
cv::Mat referenceWeights(int w, int h) {
    const cv::Mat kx = cv::getGaussianKernel(w, -1.0, CV_32F);
    const cv::Mat ky = cv::getGaussianKernel(h, -1.0, CV_32F);
    const float s = 1.0f / (ky.at<float>(h / 2) * kx.at<float>(w / 2));
    cv::Mat weights(h, w, CV_32F);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float t = kx.at<float>(x) * ky.at<float>(y);
            weights.at<float>(y, x) = t * s;
        }
    }
    return weights;
}

// Weighted histograms of an image of any channel count through per-channel bin tables.
cv::Mat referenceHistograms(const cv::Mat& image, const ReferenceGrid& g, const cv::Mat& weights,
                            const std::vector<ChannelBinTable>& tables, int totalBins) {
    // The vector has totalBins bytes per origin, in the order of the origins list. Channels share
    // one histogram, each through its own table, so their bin ranges must be kept apart by the
    // tables.
    const int channels = image.channels();
    cv::Mat out(1, int(g.origins.size()) * totalBins, CV_8U);
    int next = 0;
    for (const cv::Point& o : g.origins) {
        std::vector<float> hist(size_t(totalBins), 0.0f);
        for (int i = 0; i < g.h; ++i) {
            for (int k = 0; k < g.w; ++k) {
                const uchar* px = image.ptr<uchar>(o.y + i) + (o.x + k) * channels;
                // Each pixel adds its weight once per channel, to the bin that the channel's table
                // gives for that sample.
                for (int c = 0; c < channels; ++c) hist[size_t(tables[size_t(c)][px[c]])] += weights.at<float>(i, k);
            }
        }
        // Each sum is scaled by 255 over the tile's pixel count, in double, and rounded half up.
        // Weights are at most 1, so one channel's bin in a uniform tile stays below 255.
        for (float v : hist) out.at<uchar>(0, next++) = uchar(std::floor(double(v) * (255.0 / (g.w * g.h)) + 0.5));
    }
    return out;
}

// 0.00390625 is exactly 1 / 256, so each table maps v to first + floor(v * bins / 256), the
// channels following one another. Grey 128 becomes (128, 127, 127) in the opponent space and lands
// in bins 16, 32 + 7 = 39 and 48 + 7 = 55.
cv::Mat referenceColHist(const cv::Mat& frame, const Params& p) {
    const cv::Mat image = referenceConvert(frame, p.colorSpace);
    const ReferenceGrid g = referenceGrid(image.cols, image.rows, p.tilesX, p.tilesY, p.overlap);
    std::vector<ChannelBinTable> tables(3);
    int first = 0;
    for (int c = 0; c < 3; ++c) {
        for (int v = 0; v < 256; ++v) tables[size_t(c)][size_t(v)] = first + int(std::floor(v * (p.bins[c] * 0.00390625)));
        first += p.bins[c];
    }
    return referenceHistograms(image, g, referenceWeights(g.w, g.h), tables, first);
}

// ---- Tile grid, bins, weights ----

TEST(TileGrid, SixFortyByFourEightyInFourByFourHalfOverlapping) {
    // The last tile ends exactly on the frame's edge: 384 + 256 = 640 and 288 + 192 = 480.
    const TileGrid g = tessaly::detail::computeTileGrid(640, 480, 4, 4, 0.5f);
    EXPECT_EQ(g.tileWidth, 256);
    EXPECT_EQ(g.tileHeight, 192);
    ASSERT_EQ(g.origins.size(), 16u);
    const int xs[] = {0, 128, 256, 384};
    const int ys[] = {0, 96, 192, 288};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) EXPECT_EQ(g.origins[size_t(r * 4 + c)], cv::Point(xs[c], ys[r]));
    }
    EXPECT_EQ(g.origins.back().x + g.tileWidth, 640);
    EXPECT_EQ(g.origins.back().y + g.tileHeight, 480);
}

TEST(TileGrid, SinglePrecisionDivisorMakesTheTileShorter) {
    // (1 - 0.3f) * 2 + 1 comes out just above 2.4 in float, so 240 / it is just below 100.
    EXPECT_EQ(tessaly::detail::computeTileGrid(320, 240, 4, 3, 0.3f).tileHeight, 99);
}

// With overlap 0 the tiles sit side by side, 400 / 4 and 300 / 3 pixels each. With overlap 1 the
// divisor is 1, so every tile is the whole frame at the origin.
TEST(TileGrid, OverlapExtremes) {
    const TileGrid touching = tessaly::detail::computeTileGrid(400, 300, 4, 3, 0.0f);
    EXPECT_EQ(touching.tileWidth, 100);
    EXPECT_EQ(touching.tileHeight, 100);
    EXPECT_EQ(touching.origins[1], cv::Point(100, 0));
    EXPECT_EQ(touching.origins[11], cv::Point(300, 200));

    const TileGrid whole = tessaly::detail::computeTileGrid(400, 300, 4, 3, 1.0f);
    EXPECT_EQ(whole.tileWidth, 400);
    EXPECT_EQ(whole.tileHeight, 300);
    for (const cv::Point& o : whole.origins) EXPECT_EQ(o, cv::Point(0, 0));
}

// Frames are never square (height = width / 2 + 5), and rows get one more tile than columns.
// Combinations the reference leaves with an empty tile are skipped, since the extractor refuses
// them; for example 3 pixels across 7 tiles at overlap 0 floors to 0.
TEST(TileGrid, AgreesWithTheReferenceOnManySizes) {
    const float overlaps[] = {0.0f, 0.3f, 0.5f, 0.7f, 0.9f, 1.0f};
    for (int width : {3, 7, 101, 333, 1920}) {
        for (int tiles : {1, 3, 4, 7}) {
            for (float o : overlaps) {
                const int height = width / 2 + 5;
                const ReferenceGrid r = referenceGrid(width, height, tiles, tiles + 1, o);
                if (r.w < 1 || r.h < 1) continue;
                const TileGrid g = tessaly::detail::computeTileGrid(width, height, tiles, tiles + 1, o);
                EXPECT_EQ(g.tileWidth, r.w);
                EXPECT_EQ(g.tileHeight, r.h);
                EXPECT_EQ(g.origins, r.origins) << width << " " << tiles << " " << o;
            }
        }
    }
}

TEST(TileGrid, RefusesGridsWithoutAValidTile) {
    const char* tooSmall = "The image is too small for its tile grid: a tile would be empty.";
    // 2 / 2.5 floors to 0, so a 2-pixel side is too small, while a zero-sized image gets its own
    // message.
    expectBadArgument([] { tessaly::detail::computeTileGrid(2, 480, 4, 4, 0.5f); }, tooSmall);
    expectBadArgument([] { tessaly::detail::computeTileGrid(640, 2, 4, 4, 0.5f); }, tooSmall);
    expectBadArgument([] { tessaly::detail::computeTileGrid(0, 0, 4, 4, 0.5f); }, "Cannot cut an empty image into tiles.");
    expectBadArgument([] { tessaly::detail::computeTileGrid(640, 480, 0, 4, 0.5f); }, "Tile counts must be at least 1.");
    expectBadArgument([] { tessaly::detail::computeTileGrid(640, 480, 4, -1, 0.5f); }, "Tile counts must be at least 1.");
    expectBadArgument([] { tessaly::detail::computeTileGrid(640, 480, 4, 4, 1.5f); }, "Invalid tile overlap factor value.");
    expectBadArgument([] { tessaly::detail::computeTileGrid(640, 480, 4, 4, -0.1f); }, "Invalid tile overlap factor value.");
    expectBadArgument([] { tessaly::detail::computeTileGrid(640, 480, 4, 4, std::nanf("")); },
                      "Invalid tile overlap factor value.");
    // The smallest frame the defaults accept: 3 / 2.5 leaves tiles one pixel wide.
    EXPECT_EQ(tessaly::detail::computeTileGrid(3, 3, 4, 4, 0.5f).tileWidth, 1);
}

// Besides the listed cases, every sample must equal the integer quotient p * bins / 256, including
// bin counts above 256. For example 127 * 16 = 2032, and 2032 / 256 gives bin 7.
TEST(BinOfSample, Cases) {
    const struct {
        int sample, bins, bin;
    } cases[] = {{255, 32, 31}, {255, 16, 15}, {7, 32, 0}, {8, 32, 1}, {0, 32, 0}, {128, 32, 16}, {127, 16, 7}, {255, 1, 0}};
    for (const auto& c : cases) EXPECT_EQ(tessaly::detail::binOfSample(c.sample, c.bins), c.bin) << c.sample << "/" << c.bins;
    for (int bins : {1, 3, 16, 32, 100, 256, 1000}) {
        for (int p = 0; p < 256; ++p) ASSERT_EQ(tessaly::detail::binOfSample(p, bins), p * bins / 256) << p << "/" << bins;
    }
}

// Tile weights are exactly 1 at the middle element, smaller elsewhere, yet always above 0. A 2-tap
// kernel is symmetric, so every weight of a 2 x 2 tile is 1. The size list includes a 1-pixel-wide
// tile, and the results must equal the reference exactly.
TEST(GaussianTileWeights, OneAtTheMiddleAndSmallerAround) {
    const cv::Mat three = tessaly::detail::gaussianTileWeights(3, 3);
    ASSERT_EQ(three.type(), CV_32F);
    ASSERT_EQ(three.size(), cv::Size(3, 3));
    EXPECT_EQ(three.at<float>(1, 1), 1.0f);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            if (x != 1 || y != 1) {
                EXPECT_LT(three.at<float>(y, x), 1.0f);
            }
            EXPECT_GT(three.at<float>(y, x), 0.0f);
        }
    }
    const cv::Mat two = tessaly::detail::gaussianTileWeights(2, 2);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(two.at<float>(i / 2, i % 2), 1.0f);

    for (const cv::Size size : {cv::Size(256, 192), cv::Size(103, 99), cv::Size(1, 7), cv::Size(768, 432)}) {
        const cv::Mat w = tessaly::detail::gaussianTileWeights(size.width, size.height);
        const cv::Mat r = referenceWeights(size.width, size.height);
        EXPECT_EQ(cv::norm(w, r, cv::NORM_INF), 0.0) << size;
        EXPECT_EQ(w.at<float>(size.height / 2, size.width / 2), 1.0f) << size;
        double top = 0;
        cv::minMaxLoc(w, nullptr, &top);
        EXPECT_EQ(top, 1.0) << size;
    }
}

// ---- Colour conversions ----

TEST(Chromaticity, Cases) {
    // (1, 1, 1) and white both give a third of 255, which is 85. Input that is not three 8-bit
    // channels yields an empty image rather than an exception.
    const struct {
        cv::Vec3b in, out;
    } cases[] = {{{0, 0, 0}, {0, 0, 0}}, {{10, 20, 30}, {42, 85, 127}}, {{0, 0, 255}, {0, 0, 255}},
                 {{1, 1, 1}, {85, 85, 85}}, {{255, 255, 255}, {85, 85, 85}}};
    for (const auto& c : cases) {
        const cv::Mat pixel(1, 1, CV_8UC3, cv::Scalar(c.in[0], c.in[1], c.in[2]));
        EXPECT_EQ(tessaly::detail::chromaticityImage(pixel).at<cv::Vec3b>(0, 0), c.out) << c.in;
    }
    EXPECT_TRUE(tessaly::detail::chromaticityImage(cv::Mat(4, 4, CV_8UC1, cv::Scalar(9))).empty());
    EXPECT_TRUE(tessaly::detail::chromaticityImage(cv::Mat(4, 4, CV_8UC4, cv::Scalar(9))).empty());
    EXPECT_TRUE(tessaly::detail::chromaticityImage(cv::Mat()).empty());
}

// For grey 128, (128 + 128 - 256) * 0.25 + 127.5 = 127.5 truncates to 127, so mid grey is not
// centred at 128 in the offset channels.
TEST(OpponentImage, Cases) {
    const struct {
        cv::Vec3b in, out;
    } cases[] = {{{128, 128, 128}, {128, 127, 127}}, {{0, 0, 0}, {0, 127, 127}},     {{255, 255, 255}, {255, 127, 127}},
                 {{255, 0, 0}, {85, 0, 191}},        {{0, 0, 255}, {85, 191, 191}}, {{0, 255, 0}, {85, 191, 0}}};
    for (const auto& c : cases) {
        const cv::Mat pixel(1, 1, CV_8UC3, cv::Scalar(c.in[0], c.in[1], c.in[2]));
        EXPECT_EQ(ColHistFrameDescriptorExtractor::opponentImage(pixel).at<cv::Vec3b>(0, 0), c.out) << c.in;
    }
    EXPECT_TRUE(ColHistFrameDescriptorExtractor::opponentImage(cv::Mat(4, 4, CV_8UC1)).empty());
}

TEST(OpponentImage, IntegerFormulasEqualTheFloatingPointOnes) {
    // Blue is the row, and green is the column modulo 256. Red mixes both with the block index x /
    // 256, so each of the 8 blocks shifts the reds by 32.
    cv::Mat all(256, 256 * 8, CV_8UC3);
    for (int y = 0; y < all.rows; ++y) {
        for (int x = 0; x < all.cols; ++x) {
            const int green = x % 256;
            all.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(y), uchar(green), uchar((green * 7 + y * 13 + x / 256 * 32) % 256));
        }
    }
    // Every (blue, green) pair with a spread of reds, and the frame viewed through a gap in its rows.
    const cv::Mat region = all(cv::Rect(3, 1, all.cols - 5, all.rows - 2));
    // Cutting 3 columns and 1 row off makes the region non-continuous, so the conversions must
    // follow the row stride.
    EXPECT_TRUE(sameBytes(ColHistFrameDescriptorExtractor::opponentImage(region), referenceConvert(region, 1)));
    EXPECT_TRUE(sameBytes(tessaly::detail::chromaticityImage(region), referenceConvert(region, 3)));
}

// ---- Descriptors of uniform frames ----

struct UniformCase {
    // The name becomes the test's name through the instantiation's lambda.
    const char* name;
    cv::Scalar bgr;
    std::set<int> bins;
};

class UniformFrame : public ::testing::TestWithParam<UniformCase> {};

// A uniform frame puts every pixel of a channel into one bin, so each tile has exactly three
// non-zero bins of equal value. Every tile has the same weights, so all 16 tiles must be
// byte-identical to the first.
TEST_P(UniformFrame, FillsOneBinPerChannelInEveryTile) {
    const UniformCase& c = GetParam();
    const cv::Mat d = describe(cv::Mat(480, 640, CV_8UC3, c.bgr));
    ASSERT_EQ(d.size(), cv::Size(1024, 1));
    ASSERT_EQ(d.type(), CV_8U);
    const cv::Mat firstTile = d.colRange(0, 64);
    std::vector<int> nonZero;
    for (int b = 0; b < 64; ++b) {
        if (firstTile.at<uchar>(0, b) != 0) nonZero.push_back(b);
    }
    EXPECT_EQ(std::set<int>(nonZero.begin(), nonZero.end()), c.bins);
    for (int b : c.bins) EXPECT_EQ(firstTile.at<uchar>(0, b), firstTile.at<uchar>(0, *c.bins.begin()));
    for (int t = 1; t < 16; ++t) EXPECT_TRUE(sameBytes(d.colRange(t * 64, t * 64 + 64), firstTile)) << "tile " << t;
}

// The bins follow from the opponent values. Blue is (85, 0, 191): 85 * 32 / 256 = 10, then 32 + 0,
// then 48 + 191 * 16 / 256 = 59. Red (85, 191, 191) gives 10, 43, 59; green (85, 191, 0) gives 10,
// 43, 48.
INSTANTIATE_TEST_SUITE_P(Colours, UniformFrame,
                         ::testing::Values(UniformCase{"grey", {128, 128, 128}, {16, 39, 55}},
                                           UniformCase{"black", {0, 0, 0}, {0, 39, 55}},
                                           UniformCase{"white", {255, 255, 255}, {31, 39, 55}},
                                           UniformCase{"blue", {255, 0, 0}, {10, 32, 59}},
                                           UniformCase{"red", {0, 0, 255}, {10, 43, 59}},
                                           UniformCase{"green", {0, 255, 0}, {10, 43, 48}}),
                         [](const ::testing::TestParamInfo<UniformCase>& info) { return std::string(info.param.name); });

TEST(ColHist, OtherColourSpacesCountTheirOwnChannels) {
    const cv::Mat blue(480, 640, CV_8UC3, cv::Scalar(255, 0, 0));
    Params direct;
    direct.colorSpace = 2;
    const cv::Mat d = describe(blue, direct);
    // Blue 255 -> bin 31 of 32; green and red 0 -> first bins of their 16.
    for (int b = 0; b < 64; ++b) EXPECT_EQ(d.at<uchar>(0, b) != 0, b == 31 || b == 32 || b == 48) << b;

    Params chromaticity;
    chromaticity.colorSpace = 3;
    const cv::Mat c = describe(cv::Mat(480, 640, CV_8UC3, cv::Scalar(10, 20, 30)), chromaticity);
    // (42, 85, 127): bins 5, 32 + 5, 48 + 7.
    for (int b = 0; b < 64; ++b) EXPECT_EQ(c.at<uchar>(0, b) != 0, b == 5 || b == 37 || b == 55) << b;
}

// Dark and light uniform frames fill different luminance bins, so their distance must be above
// zero yet within 255 * 32.
TEST(ColHist, DistanceToItselfIsZeroAndGrowsWithDifference) {
    const ColHistFrameDescriptorExtractor extractor;
    const cv::Ptr<FrameDescriptor> a = extractor.extract(smoothFrame(320, 240, 1));
    EXPECT_EQ(a->getType(), FrameDescriptor::COLHIST);
    EXPECT_EQ(a->distance(*a), 0.0);
    const cv::Ptr<FrameDescriptor> dark = extractor.extract(cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(40)));
    const cv::Ptr<FrameDescriptor> light = extractor.extract(cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(200)));
    EXPECT_GT(dark->distance(*light), 0.0);
    EXPECT_LE(dark->distance(*light), 255.0 * 32.0);
}

// Before any extract, createDescriptor is already sized for the configured parameters: 2 * 5 tiles
// of 8 + 4 + 2 = 14 bins.
TEST(ColHist, DefaultsAndPlaceholder) {
    ConfiguredColHist extractor(Params{3, 2, 5, 0.25f, {8, 4, 2}});
    EXPECT_EQ(extractor.getType(), FrameDescriptor::COLHIST);
    EXPECT_EQ(extractor.createDescriptor()->getVector().cols, 2 * 5 * 14);
    extractor.setDefaultParameters();

    // After setDefaultParameters, the placeholder is 1024 zero bytes of CV_8U.
    const cv::Ptr<FrameDescriptor> placeholder = extractor.createDescriptor();
    EXPECT_EQ(placeholder->getType(), FrameDescriptor::COLHIST);
    ASSERT_TRUE(placeholder->isVector());
    EXPECT_EQ(placeholder->getVector().size(), cv::Size(1024, 1));
    EXPECT_EQ(placeholder->getVector().type(), CV_8U);
    EXPECT_EQ(cv::countNonZero(placeholder->getVector()), 0);

    // After setDefaultParameters the extractor is a default one.
    const cv::Mat frame = smoothFrame(200, 150, 4);
    EXPECT_TRUE(sameBytes(extractor.extract(frame)->getVector(), ColHistFrameDescriptorExtractor().extract(frame)->getVector()));

    // A document's vector replaces the zeros.
    const cv::Ptr<FrameDescriptor> extracted = extractor.extract(frame);
    // The ".yml" name with MEMORY selects YAML written into a string. The descriptor is written
    // inside a map named "descriptor", and the text is read back from that node into the
    // placeholder.
    cv::FileStorage out(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    out << "descriptor" << "{";
    extracted->write(out);
    out << "}";
    cv::FileStorage in(out.releaseAndGetString(), cv::FileStorage::READ | cv::FileStorage::MEMORY);
    placeholder->read(in["descriptor"]);
    EXPECT_EQ(placeholder->distance(*extracted), 0.0);
}

// ---- Refused input ----

TEST(ColHist, RefusesFramesItCannotDescribe) {
    // A 1-row frame floors to a zero tile height. 2 x 2 and 480 x 2 fail on their width, against
    // the 3-pixel minimum shown above.
    const ColHistFrameDescriptorExtractor extractor;
    const char* notThreeBytes = "The frame must have three 8-bit channels.";
    expectBadArgument([&] { extractor.extract(cv::Mat()); }, "Cannot describe an empty frame.");
    expectBadArgument([&] { extractor.extract(cv::Mat(480, 640, CV_8UC1, cv::Scalar(1))); }, notThreeBytes);
    expectBadArgument([&] { extractor.extract(cv::Mat(480, 640, CV_8UC4, cv::Scalar(1))); }, notThreeBytes);
    expectBadArgument([&] { extractor.extract(cv::Mat(480, 640, CV_16UC3, cv::Scalar(1))); }, notThreeBytes);
    expectBadArgument([&] { extractor.extract(cv::Mat(480, 640, CV_32FC3, cv::Scalar(1))); }, notThreeBytes);
    const char* tooSmall = "The image is too small for its tile grid: a tile would be empty.";
    expectBadArgument([&] { extractor.extract(cv::Mat(2, 2, CV_8UC3, cv::Scalar(1))); }, tooSmall);
    expectBadArgument([&] { extractor.extract(cv::Mat(480, 2, CV_8UC3, cv::Scalar(1))); }, tooSmall);
    expectBadArgument([&] { extractor.extract(cv::Mat(1, 640, CV_8UC3, cv::Scalar(1))); }, tooSmall);
}

TEST(ColHist, RefusesParametersThatLeaveNoBinOrTile) {
    // Each case breaks exactly one parameter against a valid 64 x 48 frame. 70 tiles across 64
    // pixels at overlap 0 gives a tile width of 64 / 70, which floors to 0.
    const cv::Mat frame = smoothFrame(64, 48, 2);
    const struct {
        Params params;
        const char* message;
    } cases[] = {
        {{1, 4, 4, 0.5f, {0, 16, 16}}, "Invalid histogram bins count."},
        {{2, 4, 4, 0.5f, {32, -1, 16}}, "Invalid histogram bins count."},
        {{3, 4, 4, 0.5f, {32, 16, 0}}, "Invalid histogram bins count."},
        {{0, 4, 4, 0.5f, {32, 16, 16}}, "Unknown colour space code."},
        {{4, 4, 4, 0.5f, {32, 16, 16}}, "Unknown colour space code."},
        {{1, 0, 4, 0.5f, {32, 16, 16}}, "Tile counts must be at least 1."},
        {{1, 4, 4, 2.0f, {32, 16, 16}}, "Invalid tile overlap factor value."},
        {{1, 70, 4, 0.0f, {32, 16, 16}}, "The image is too small for its tile grid: a tile would be empty."},
    };
    for (const auto& c : cases) expectBadArgument([&] { describe(frame, c.params); }, c.message);
}

// ---- Bit-exactness against the reference ----

struct ExactCase {
    const char* name;
    Params params;
};

class MatchesReference : public ::testing::TestWithParam<ExactCase> {};

// Sizes start at the 3 x 3 minimum, and combinations with an empty tile are skipped. The seed
// increases for every frame, so no two frames repeat. ASSERT stops at the first mismatch and
// reports its size.
TEST_P(MatchesReference, OnNoiseAndSmoothFramesOfOddSizes) {
    const Params& p = GetParam().params;
    const cv::Size sizes[] = {{3, 3}, {4, 3}, {17, 13}, {101, 77}, {237, 181}, {333, 250}, {640, 480}};
    unsigned seed = 10;
    for (const cv::Size& size : sizes) {
        if (referenceGrid(size.width, size.height, p.tilesX, p.tilesY, p.overlap).w < 1 ||
            referenceGrid(size.width, size.height, p.tilesX, p.tilesY, p.overlap).h < 1) {
            continue;
        }
        for (const cv::Mat& frame : {noiseFrame(size.width, size.height, ++seed), smoothFrame(size.width, size.height, ++seed)}) {
            const cv::Mat expected = referenceColHist(frame, p);
            const cv::Mat actual = describe(frame, p);
            ASSERT_TRUE(sameBytes(actual, expected)) << size;
        }
    }
}

// fullSweep has 128 + 64 + 64 = 256 bins per tile and tooManyBinsForTheSweep 200 + 100 + 56 = 356.
// oneTile, with one bin per channel, sends each channel's whole weight into a single bin.
INSTANTIATE_TEST_SUITE_P(
    Parameters, MatchesReference,
    ::testing::Values(ExactCase{"defaults", Params()}, ExactCase{"direct", {2, 4, 4, 0.5f, {32, 16, 16}}},
                      ExactCase{"chromaticity", {3, 4, 4, 0.5f, {32, 16, 16}}},
                      ExactCase{"fiveByTwoThirty", {1, 5, 2, 0.3f, {16, 16, 16}}},
                      ExactCase{"touching", {1, 3, 3, 0.0f, {8, 4, 2}}},
                      ExactCase{"wholeFrameTiles", {2, 2, 3, 1.0f, {32, 16, 16}}},
                      ExactCase{"denseOverlap", {1, 6, 7, 0.9f, {32, 16, 16}}},
                      ExactCase{"oneTile", {3, 1, 1, 0.5f, {1, 1, 1}}},
                      ExactCase{"fullSweep", {1, 4, 4, 0.5f, {128, 64, 64}}},
                      ExactCase{"tooManyBinsForTheSweep", {1, 4, 3, 0.5f, {200, 100, 56}}}),
    [](const ::testing::TestParamInfo<ExactCase>& info) { return std::string(info.param.name); });

// The region is a view with gaps between its rows. Its descriptor must equal that of its
// continuous clone in every colour space.
TEST(ColHist, FrameWithGapsBetweenRowsGivesTheSameDescriptorAsItsCopy) {
    const cv::Mat big = smoothFrame(700, 520, 7);
    const cv::Mat region = big(cv::Rect(13, 9, 640, 480));
    ASSERT_FALSE(region.isContinuous());
    for (int colorSpace : {1, 2, 3}) {
        Params p;
        p.colorSpace = colorSpace;
        EXPECT_TRUE(sameBytes(describe(region, p), describe(region.clone(), p))) << colorSpace;
    }
}

// ---- The shared histogram routine with other channel counts, as the other kinds use it ----

struct ChannelsCase {
    int channels;
    int totalBins;
    bool regularGrid;
};

class WeightedTileHistograms : public ::testing::TestWithParam<ChannelsCase> {};

// The tables are random, so channels may share bins and any sample may go anywhere. The 251 x 187
// image is cut into a 5 x 3 grid with overlap 0.4.
TEST_P(WeightedTileHistograms, MatchReferenceForAnyTables) {
    const ChannelsCase& c = GetParam();
    cv::RNG rng(77u + unsigned(c.channels));
    cv::Mat small(23, 31, CV_8UC(c.channels));
    rng.fill(small, cv::RNG::UNIFORM, 0, 256);
    cv::Mat image;
    cv::resize(small, image, cv::Size(251, 187), 0, 0, cv::INTER_LINEAR);
    std::vector<ChannelBinTable> tables(size_t(c.channels));
    for (ChannelBinTable& t : tables) {
        for (int& bin : t) bin = rng.uniform(0, c.totalBins);
    }
    TileGrid grid = tessaly::detail::computeTileGrid(image.cols, image.rows, 5, 3, 0.4f);
    if (!c.regularGrid) {
        // Origins in an order of their own, as a caller may assemble them.
        std::swap(grid.origins[0], grid.origins[7]);
        grid.origins.push_back(cv::Point(3, 5));
        grid.tilesX = grid.tilesY = 0;
    }
    const cv::Mat weights = tessaly::detail::gaussianTileWeights(grid.tileWidth, grid.tileHeight);
    const ReferenceGrid r{grid.tileWidth, grid.tileHeight, grid.origins};
    const cv::Mat expected = referenceHistograms(image, r, weights, tables, c.totalBins);
    EXPECT_TRUE(sameBytes(tessaly::detail::weightedTileHistograms(image, grid, weights, tables, c.totalBins), expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, WeightedTileHistograms,
                         ::testing::Values(ChannelsCase{1, 64, true}, ChannelsCase{2, 40, true},
                                           ChannelsCase{3, 64, true}, ChannelsCase{4, 256, true},
                                           ChannelsCase{5, 30, true}, ChannelsCase{1, 300, true},
                                           ChannelsCase{3, 64, false}));

// The image's samples are only 1, 2 and 3, while the bad table entry is at sample 200. The refusal
// therefore comes from checking the whole table, not only the samples read. With 8 bins, 8 and -1
// both lie outside 0 to 7.
TEST(WeightedTileHistogramsInput, IsCheckedBeforeAnyPixelIsRead) {
    const cv::Mat image(48, 64, CV_8UC3, cv::Scalar(1, 2, 3));
    const TileGrid grid = tessaly::detail::computeTileGrid(64, 48, 4, 4, 0.5f);
    const cv::Mat weights = tessaly::detail::gaussianTileWeights(grid.tileWidth, grid.tileHeight);
    std::vector<ChannelBinTable> tables(3);
    for (ChannelBinTable& t : tables) t.fill(0);
    const char* mismatch = "The image does not match the channels of the histogram.";
    expectBadArgument([&] { tessaly::detail::weightedTileHistograms(image, grid, weights, {tables[0]}, 8); }, mismatch);
    expectBadArgument([&] { tessaly::detail::weightedTileHistograms(cv::Mat(48, 64, CV_16UC3), grid, weights, tables, 8); }, mismatch);
    expectBadArgument([&] { tessaly::detail::weightedTileHistograms(image, grid, weights, tables, 0); }, "Invalid histogram bins count.");

    std::vector<ChannelBinTable> outside = tables;
    outside[2][200] = 8;
    expectBadArgument([&] { tessaly::detail::weightedTileHistograms(image, grid, weights, outside, 8); },
                      "A sample's bin lies outside the histogram.");
    outside[2][200] = -1;
    expectBadArgument([&] { tessaly::detail::weightedTileHistograms(image, grid, weights, outside, 8); },
                      "A sample's bin lies outside the histogram.");

    expectBadArgument([&] { tessaly::detail::weightedTileHistograms(image, grid, weights.colRange(0, 3), tables, 8); },
                      "The weights do not match the tile size.");
    TileGrid shifted = grid;
    // The last tile now ends one pixel past the right edge.
    shifted.origins.back().x = image.cols - grid.tileWidth + 1;
    expectBadArgument([&] { tessaly::detail::weightedTileHistograms(image, shifted, weights, tables, 8); },
                      "A tile of the grid reaches outside the image.");
    // The tile sizes of a 640 x 480 grid exceed the 64 x 48 image, so its tiles reach outside even
    // with matching weights.
    const TileGrid forLargerImage = tessaly::detail::computeTileGrid(640, 480, 4, 4, 0.5f);
    expectBadArgument(
        [&] {
            tessaly::detail::weightedTileHistograms(image, forLargerImage,
                                            tessaly::detail::gaussianTileWeights(forLargerImage.tileWidth, forLargerImage.tileHeight),
                                            tables, 8);
        },
        "A tile of the grid reaches outside the image.");
}

// ---- Independently computed vectors ----

class Golden : public ::testing::Test {
protected:
    // The skip comes before opening the JSON, so a missing frames directory skips the test instead
    // of failing it.
    void SetUp() override {
        dir = tessaly::test::goldenDir();
        framesDir = tessaly::test::goldenFramesDir();
        if (framesDir.empty()) GTEST_SKIP() << tessaly::test::goldenFramesMissing();
        std::ifstream in(dir + "/descriptors.json");
        ASSERT_TRUE(in) << "cannot open " << dir << "/descriptors.json";
        in >> golden;
    }

    // EXPECT, not ASSERT, because gtest's ASSERT macros can only be used in functions returning
    // void.
    cv::Mat frame(const std::string& name) const {
        const cv::Mat image = cv::imread(framesDir + "/" + name + ".png", cv::IMREAD_COLOR);
        EXPECT_FALSE(image.empty()) << name;
        return image;
    }

    std::string dir;
    std::string framesDir;
    nlohmann::json golden;
};

// Every frame listed under "frames" is described in all three colour spaces and compared with its
// stored hex string. The minimum count makes a short or empty list fail instead of passing with
// nothing checked.
TEST_F(Golden, DescriptorsOfEveryColourSpace) {
    const struct {
        const char* kind;
        int colorSpace;
    } kinds[] = {{"colhist", 1}, {"colhist_direct", 2}, {"colhist_chromaticity", 3}};
    int checked = 0;
    for (const auto& [name, expected] : golden.at("frames").items()) {
        const cv::Mat image = frame(name);
        for (const auto& k : kinds) {
            Params p;
            p.colorSpace = k.colorSpace;
            EXPECT_EQ(hexOf(describe(image, p)), expected.at(k.kind).get<std::string>()) << name << " " << k.kind;
            ++checked;
        }
    }
    EXPECT_GE(checked, 18);
}

// Keys name two frames joined by '|'. The double distance is narrowed to float before the exact
// comparison, so agreement is required only to float32 precision.
TEST_F(Golden, DistancesAsTheComparerStoresThem) {
    const ColHistFrameDescriptorExtractor extractor;
    std::map<std::string, cv::Ptr<FrameDescriptor>> descriptors;
    for (const auto& entry : golden.at("frames").items()) descriptors[entry.key()] = extractor.extract(frame(entry.key()));
    int checked = 0;
    for (const auto& [pair, expected] : golden.at("distances_float32").at("colhist").items()) {
        const size_t bar = pair.find('|');
        ASSERT_NE(bar, std::string::npos) << pair;
        const cv::Ptr<FrameDescriptor> a = descriptors.at(pair.substr(0, bar));
        const cv::Ptr<FrameDescriptor> b = descriptors.at(pair.substr(bar + 1));
        EXPECT_EQ(float(a->distance(*b)), expected.get<float>()) << pair;
        ++checked;
    }
    EXPECT_GE(checked, 15);
}

}  // namespace
