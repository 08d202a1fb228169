/*
 * Tests SURF blob detection and description in SurfFeatures, then the SURF frame descriptor built
 * on it. The detection and description tests check filter sizes, where and at what scale synthetic
 * discs and Gaussian spots are found, and rejection of unusable images, parameters and keypoints.
 * They also check that descriptors have unit length and a width set by the extended flag, and that
 * they survive quarter turns and brightness changes. The remaining tests cover
 * SurfFrameDescriptorExtractor's descriptors: their rows, a distance that counts the second
 * descriptor's good matches against this descriptor's row count, errors on other kinds or widths,
 * and a write/read round trip through cv::FileStorage. Frames come from seeded generators, so
 * every run sees the same pictures.
 */
#include "descriptors/FrameDescriptorExtractor.h"
#include "descriptors/SurfFeatures.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

using tessaly::ColHistFrameDescriptorExtractor;
using tessaly::FrameDescriptor;
using tessaly::FrameDescriptorExtractor;
using tessaly::SurfFeatures;
using tessaly::SurfFrameDescriptorExtractor;
using SurfDescriptor = SurfFrameDescriptorExtractor::SurfFrameDescriptor;

namespace {

// Requires the action to throw a cv::Exception carrying both this code and exactly this err text.
// Returning normally is recorded as a failure, and exceptions of other types escape the test.
void expectCvError(const std::function<void()>& action, int code, const std::string& text) {
    try {
        action();
        ADD_FAILURE() << "expected a cv::Exception with \"" << text << "\"";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, code) << e.what();
        EXPECT_EQ(e.err, text);
    }
}

// The detector settings of the SURF extractor: only strong blobs pass.
SurfFeatures strictDetector() {
    // Threshold 4000, extended descriptors, oriented keypoints. The extended-form test below shows
    // the SURF extractor's rows come from exactly these keypoints.
    return SurfFeatures(4000.0, 4, 2, true, false);
}

// Precondition: the descriptor must be a SurfDescriptor, because dynamicCast yields an empty
// pointer for any other kind.
cv::Mat rowsOf(const cv::Ptr<FrameDescriptor>& descriptor) {
    return descriptor.dynamicCast<SurfDescriptor>()->getDescriptors();
}

// Wraps hand-made rows as a SURF descriptor, so distance rules can be checked without running
// detection.
cv::Ptr<FrameDescriptor> surfOf(const cv::Mat& rows) {
    return cv::makePtr<SurfDescriptor>(rows);
}

// Full-contrast discs of many sizes scattered over a black frame, some in a white field, so
// that the strict detector finds a few dozen keypoints with distinct neighbourhoods.
cv::Mat discField(int width, int height, int seed) {
    // Seeded, so a given seed always yields the same frame.
    cv::RNG rng(static_cast<uint64>(seed));
    cv::Mat frame(height, width, CV_8UC3, cv::Scalar::all(0));
    // The top-right quadrant is white, and discs centred there are drawn black, so the frame holds
    // blobs of both polarities.
    frame(cv::Rect(width / 2, 0, width / 2, height / 2)).setTo(cv::Scalar::all(255));
    for (int i = 0; i < 40; ++i) {
        // Centres stay at least 10 px inside every edge.
        const cv::Point centre(rng.uniform(10, width - 10), rng.uniform(10, height - 10));
        const bool inWhite = centre.x >= width / 2 && centre.y < height / 2;
        // The radius runs from 3 to 12, because the upper bound of rng.uniform is exclusive.
        cv::circle(frame, centre, rng.uniform(3, 13), cv::Scalar::all(inWhite ? 0 : 255), cv::FILLED, cv::LINE_AA);
    }
    // Random-coloured rectangles add corners and colour, so the channels are not all equal.
    for (int i = 0; i < 12; ++i)
        cv::rectangle(frame, cv::Rect(rng.uniform(0, width - 20), rng.uniform(0, height - 20), rng.uniform(4, 20),
                                      rng.uniform(4, 20)),
                      cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256)), cv::FILLED);
    return frame;
}

// ---- Filter sizes ----

TEST(SurfFeatures, FilterSizesGrowBySixInTheFirstOctaveAndDoubleTheStepPerOctave) {
    // Octave 0 starts at 9 and steps by 6. Each later octave doubles the step (12, 24, 48) and
    // starts at the previous octave's second size. For example, octave 2 gives 27, 51, 75, 99, and
    // its layer 3 is 27 + 3·24 = 99.
    const int expected[4][4] = {{9, 15, 21, 27}, {15, 27, 39, 51}, {27, 51, 75, 99}, {51, 99, 147, 195}};
    for (int octave = 0; octave < 4; ++octave)
        for (int layer = 0; layer < 4; ++layer)
            EXPECT_EQ(SurfFeatures::filterSize(octave, layer), expected[octave][layer]) << octave << "/" << layer;
}

// ---- Detection of blobs ----

struct Blob {
    int radius;
    bool bright;  // bright disc on black, or black disc on white
};

// The background is the opposite polarity of the disc, so the disc always has full contrast.
std::vector<cv::KeyPoint> keypointsOfDisc(const Blob& blob, cv::Point centre) {
    cv::Mat frame(400, 400, CV_8UC3, cv::Scalar::all(blob.bright ? 0 : 255));
    cv::circle(frame, centre, blob.radius, cv::Scalar::all(blob.bright ? 255 : 0), cv::FILLED, cv::LINE_AA);
    std::vector<cv::KeyPoint> keypoints;
    strictDetector().detect(frame, keypoints);
    return keypoints;
}

// The strongest keypoint within a few pixels of the centre, or none.
const cv::KeyPoint* strongestNear(const std::vector<cv::KeyPoint>& keypoints, cv::Point2f centre, float radius) {
    // Keeps the first of equally strong keypoints, because only a strictly larger response
    // replaces it. The returned pointer points into the vector and is valid only while that vector
    // lives.
    const cv::KeyPoint* best = nullptr;
    for (const cv::KeyPoint& k : keypoints)
        if (cv::norm(k.pt - centre) <= radius && (!best || k.response > best->response))
            best = &k;
    return best;
}

TEST(SurfFeatures, FindsDiscsNearTheirCentreAtAScaleThatGrowsWithTheirRadius) {
    // Centres off the coarse sampling grids, so the position comes from interpolation.
    const cv::Point centre(203, 195);
    // Both polarities are checked, since a dark disc on white must be found as reliably as a
    // bright one on black.
    for (bool bright : {true, false}) {
        // Reset for each polarity, so scales only have to grow within one series of radii.
        float previousScale = 0.0f;
        for (int radius : {4, 6, 9, 14, 20, 30}) {
            SCOPED_TRACE(std::string(bright ? "bright" : "dark") + " disc of radius " + std::to_string(radius));
            const std::vector<cv::KeyPoint> keypoints = keypointsOfDisc({radius, bright}, centre);
            // The tolerance grows with the radius: 1.4 px for radius 4 and 4 px for radius 30.
            const cv::KeyPoint* found = strongestNear(keypoints, centre, 1.0f + 0.1f * radius);
            ASSERT_NE(found, nullptr) << keypoints.size() << " keypoints, none at the centre";
            // scaleOfSize turns the keypoint size back into a scale. For radius 20 the scale must
            // lie strictly between 6 and 16.
            const float scale = SurfFeatures::scaleOfSize(found->size);
            EXPECT_GT(scale, 0.3f * radius);
            EXPECT_LT(scale, 0.8f * radius);
            // The scales must rise strictly from one radius to the next.
            EXPECT_GT(scale, previousScale);
            EXPECT_GT(found->response, 4000.0f);
            // Oriented keypoints must report an angle in [0, 360).
            EXPECT_GE(found->angle, 0.0f);
            EXPECT_LT(found->angle, 360.0f);
            previousScale = scale;
        }
    }
}

// A Gaussian spot is weaker than a disc of the same size, so it takes a lower threshold.
TEST(SurfFeatures, FindsGaussianSpotsAtTheirCentreAtAScaleProportionalToSigma) {
    // Threshold 300, compact, upright.
    const SurfFeatures detector(300.0, 4, 2, false, true);
    std::vector<float> ratios;
    for (double sigma : {3.0, 4.0, 6.0, 8.0, 12.0}) {
        SCOPED_TRACE("sigma " + std::to_string(sigma));
        cv::Mat frame(400, 400, CV_8UC1);
        for (int y = 0; y < frame.rows; ++y)
            for (int x = 0; x < frame.cols; ++x) {
                // Squared distance to the spot centre (203, 197), which is off any coarse sampling
                // grid.
                const double d2 = (x - 203.0) * (x - 203.0) + (y - 197.0) * (y - 197.0);
                // The peak reaches 255 at the centre and falls off with the given sigma.
                frame.at<uchar>(y, x) = cv::saturate_cast<uchar>(255.0 * std::exp(-d2 / (2.0 * sigma * sigma)));
            }
        std::vector<cv::KeyPoint> keypoints;
        detector.detect(frame, keypoints);
        const cv::KeyPoint* found = strongestNear(keypoints, {203.0f, 197.0f}, 1.0f);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->angle, 0.0f) << "upright keypoints carry no orientation";
        ratios.push_back(SurfFeatures::scaleOfSize(found->size) / float(sigma));
    }
    // Every ratio of scale to sigma must lie in (0.6, 0.85), so the scale tracks sigma across a
    // fourfold range.
    for (float ratio : ratios) {
        EXPECT_GT(ratio, 0.6f);
        EXPECT_LT(ratio, 0.85f);
    }
}

TEST(SurfFeatures, FindsNothingInAFlatFrame) {
    for (int level : {0, 128, 255}) {
        // Prefilled with three keypoints, so the check also shows that detect empties its output
        // rather than appending to it.
        std::vector<cv::KeyPoint> keypoints(3);
        // Even a threshold of zero must yield nothing in a frame without any variation.
        SurfFeatures(0.0, 4, 2, false, false).detect(cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(level)), keypoints);
        EXPECT_TRUE(keypoints.empty()) << "level " << level;
    }
    std::vector<cv::KeyPoint> keypoints(3);
    // An empty image yields an empty list rather than an error.
    strictDetector().detect(cv::Mat(), keypoints);
    EXPECT_TRUE(keypoints.empty());
}

TEST(SurfFeatures, FramesSmallerThanTheFirstFilterHaveNoKeypoints) {
    // Each size is small in at least one dimension.
    for (cv::Size size : {cv::Size(1, 1), cv::Size(8, 40), cv::Size(40, 8), cv::Size(11, 11)}) {
        cv::Mat frame(size, CV_8UC1);
        // Random content, so the empty result cannot come from a flat picture.
        cv::randu(frame, 0, 256);
        std::vector<cv::KeyPoint> keypoints;
        // Threshold zero, with the constructor's defaults for everything else.
        SurfFeatures(0.0).detect(frame, keypoints);
        EXPECT_TRUE(keypoints.empty()) << size;
    }
}

TEST(SurfFeatures, RejectsImagesAndParametersItCannotUse) {
    std::vector<cv::KeyPoint> keypoints;
    // 16-bit, float three-channel and two-channel images must each fail with StsBadArg.
    for (int type : {CV_16UC1, CV_32FC3, CV_8UC2}) {
        try {
            strictDetector().detect(cv::Mat(64, 64, type, cv::Scalar::all(1)), keypoints);
            ADD_FAILURE() << "type " << type << " accepted";
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.code, cv::Error::StsBadArg);
        }
    }
    // Construction fails for a zero in either count, and for a NaN threshold.
    EXPECT_THROW(SurfFeatures(100.0, 0, 2), cv::Exception);
    EXPECT_THROW(SurfFeatures(100.0, 4, 0), cv::Exception);
    EXPECT_THROW(SurfFeatures(std::nan(""), 4, 2), cv::Exception);
}

// ---- Descriptors ----

TEST(SurfFeatures, DescriptorsHaveUnitLengthAndTheChosenSize) {
    const cv::Mat frame = discField(320, 240, 1);
    for (bool extended : {false, true}) {
        // The extended flag selects 128 values per keypoint instead of 64.
        const SurfFeatures features(4000.0, 4, 2, extended, false);
        std::vector<cv::KeyPoint> keypoints;
        features.detect(frame, keypoints);
        // At least five keypoints are required, so the per-row checks have something to check.
        ASSERT_GE(keypoints.size(), 5u);
        cv::Mat descriptors;
        features.compute(frame, keypoints, descriptors);
        EXPECT_EQ(features.descriptorSize(), extended ? 128 : 64);
        ASSERT_EQ(descriptors.type(), CV_32FC1);
        ASSERT_EQ(descriptors.rows, int(keypoints.size()));
        ASSERT_EQ(descriptors.cols, extended ? 128 : 64);
        // Each row must have an L2 norm of 1 within 1e-5.
        for (int r = 0; r < descriptors.rows; ++r)
            EXPECT_NEAR(cv::norm(descriptors.row(r)), 1.0, 1e-5) << "row " << r;
    }
    std::vector<cv::KeyPoint> none;
    // Preallocated as 2×2, so the test shows that an empty keypoint list clears the output.
    cv::Mat descriptors(2, 2, CV_32F);
    SurfFeatures().compute(frame, none, descriptors);
    EXPECT_TRUE(descriptors.empty());
}

TEST(SurfFeatures, RefusesToDescribeKeypointsWithoutAUsablePositionOrSize) {
    const cv::Mat frame = discField(160, 120, 8);
    const float nan = std::nanf("");
    // Positions of ±1e30 or NaN, and sizes of 0, NaN or 1e30: each must be refused on its own.
    const std::vector<cv::KeyPoint> bad = {
        cv::KeyPoint(1e30f, 10.0f, 9.0f), cv::KeyPoint(10.0f, -1e30f, 9.0f), cv::KeyPoint(nan, 10.0f, 9.0f),
        cv::KeyPoint(10.0f, 10.0f, 0.0f), cv::KeyPoint(10.0f, 10.0f, nan), cv::KeyPoint(10.0f, 10.0f, 1e30f),
    };
    for (const cv::KeyPoint& keypoint : bad) {
        std::vector<cv::KeyPoint> keypoints = {keypoint};
        cv::Mat descriptors;
        expectCvError([&] { SurfFeatures().compute(frame, keypoints, descriptors); }, cv::Error::StsBadArg,
                      "A keypoint to describe needs a finite position and a positive size.");
    }
    // Far outside the frame but within reach: every sample falls outside and the row stays zero.
    std::vector<cv::KeyPoint> outside = {cv::KeyPoint(5000.0f, -5000.0f, 9.0f)};
    cv::Mat descriptors;
    // Unlike the keypoints above, this one is accepted and gives one row of zeros.
    SurfFeatures().compute(frame, outside, descriptors);
    ASSERT_EQ(descriptors.rows, 1);
    EXPECT_EQ(cv::countNonZero(descriptors), 0);
}

// Blurred noise stretched to the full range: blobs of many shapes whose surroundings give each
// a clear dominant orientation.
cv::Mat smoothTexture(int width, int height, int seed) {
    // Seeded, so the texture is reproducible.
    cv::RNG rng(static_cast<uint64>(seed));
    cv::Mat noise(height, width, CV_32F);
    rng.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
    // A blur with sigma 2.5 turns per-pixel noise into blobs a few pixels across.
    cv::GaussianBlur(noise, noise, cv::Size(), 2.5);
    // Stretches the blurred values to 0..255 before the 8-bit conversion, so contrast is full.
    cv::normalize(noise, noise, 0.0, 255.0, cv::NORM_MINMAX);
    cv::Mat frame;
    noise.convertTo(frame, CV_8U);
    return frame;
}

struct QuarterTurn {
    const char* name;
    // A cv::rotate flag.
    int code;
    float degrees;  // how far directions turn, measured with y pointing down
};

// Where a point of a frame of the given size lands after the turn.
cv::Point2f turnedPoint(const QuarterTurn& turn, cv::Point2f p, cv::Size size) {
    // Maps a point to its place after cv::rotate. In a 320×240 frame, a clockwise turn sends (0,
    // 0) to (239, 0). The default branch is the anticlockwise turn, which sends (0, 0) to (0,
    // 319).
    switch (turn.code) {
    case cv::ROTATE_90_CLOCKWISE: return {float(size.height - 1) - p.y, p.x};
    case cv::ROTATE_180: return {float(size.width - 1) - p.x, float(size.height - 1) - p.y};
    default: return {p.y, float(size.width - 1) - p.x};
    }
}

class SurfQuarterTurns : public ::testing::TestWithParam<QuarterTurn> {};

// Turning the frame moves each keypoint to the turned position at the same size and turns its
// orientation with it.
TEST_P(SurfQuarterTurns, KeypointsAndOrientationsTurnWithTheFrame) {
    const cv::Mat frame = smoothTexture(320, 240, 4);
    cv::Mat turned;
    cv::rotate(frame, turned, GetParam().code);
    // Threshold 200, compact, oriented.
    const SurfFeatures detector(200.0, 4, 2, false, false);
    std::vector<cv::KeyPoint> before, after;
    detector.detect(frame, before);
    detector.detect(turned, after);
    ASSERT_GE(before.size(), 20u);
    int paired = 0, turnedWithFrame = 0;
    for (const cv::KeyPoint& k : before) {
        const cv::Point2f moved = turnedPoint(GetParam(), k.pt, frame.size());
        for (const cv::KeyPoint& m : after) {
            // A pair needs a keypoint within 1.5 px of the turned position and a size within 10%.
            if (cv::norm(m.pt - moved) > 1.5 || std::abs(m.size - k.size) > 0.1f * k.size)
                continue;
            ++paired;
            // Adding 720 keeps the fmod argument positive, since both angles lie in [0, 360). For
            // example, 80 − 350 + 720 = 450, which becomes 90.
            const float difference = std::fmod(m.angle - k.angle + 720.0f, 360.0f);
            // The pair counts as turned when its angle change is within 10° of the turn.
            turnedWithFrame += std::abs(difference - GetParam().degrees) < 10.0f;
            // Only the first matching keypoint is paired.
            break;
        }
    }
    // Integer arithmetic: with 25 keypoints before the turn, at least 25·9/10 = 22 must pair.
    EXPECT_GE(paired, int(before.size()) * 9 / 10);
    EXPECT_GE(turnedWithFrame, paired * 9 / 10);
}

// Most keypoints of a turned frame still find their counterpart below 0.6.
TEST_P(SurfQuarterTurns, ExtractedDescriptorsStillMatch) {
    const SurfFrameDescriptorExtractor extractor;
    const cv::Mat frame = discField(320, 240, 5);
    cv::Mat turned;
    cv::rotate(frame, turned, GetParam().code);
    const cv::Ptr<FrameDescriptor> a = extractor.extract(frame);
    const cv::Ptr<FrameDescriptor> b = extractor.extract(turned);
    ASSERT_GE(rowsOf(a).rows, 5);
    // The distance is 1 minus the second descriptor's good matches over this descriptor's rows.
    // Below 0.3 therefore means good matches exceed 70% of the rows, checked in both directions.
    EXPECT_LT(a->distance(*b), 0.3);
    EXPECT_LT(b->distance(*a), 0.3);
}

// Each case's name becomes the test-name suffix. The degrees follow the y-down convention, so an
// anticlockwise turn is 270.
INSTANTIATE_TEST_SUITE_P(Turns, SurfQuarterTurns,
                         ::testing::Values(QuarterTurn{"clockwise", cv::ROTATE_90_CLOCKWISE, 90.0f},
                                           QuarterTurn{"halfTurn", cv::ROTATE_180, 180.0f},
                                           QuarterTurn{"anticlockwise", cv::ROTATE_90_COUNTERCLOCKWISE, 270.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

// Share of the query rows whose nearest train row lies below the match threshold.
double matchedShare(const cv::Mat& query, const cv::Mat& train) {
    std::vector<cv::DMatch> matches;
    // Brute-force L2 matching gives each query row its single nearest train row.
    cv::BFMatcher(cv::NORM_L2).match(query, train, matches);
    int good = 0;
    for (const cv::DMatch& m : matches)
        good += m.distance < 0.6;
    return double(good) / double(query.rows);
}

// Gain and offset change the Hessian by the square of the gain and the wavelet sums by the
// gain, which the unit length removes: the same keypoints get nearly the same rows, and the
// keypoints found again after the change match the original ones. (A lower gain also lowers
// the determinants, so fewer keypoints pass the threshold.)
TEST(SurfFeatures, DescriptorsSurviveBrightnessChanges) {
    cv::Mat frame;
    // The gain of 160/255 maps 0..255 onto 40..200.
    discField(320, 240, 6).convertTo(frame, -1, 160.0 / 255.0, 40.0);  // values 40..200
    // Threshold 1000, compact, oriented.
    const SurfFeatures features(1000.0, 4, 2, false, false);
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat original;
    features.detect(frame, keypoints);
    features.compute(frame, keypoints, original);
    ASSERT_GE(original.rows, 10);
    // No pair ever clips. For example, 1.2·40 − 40 = 8 and 1.2·200 − 40 = 200, and 0.6 maps the
    // range to 24..120, so every change stays affine.
    for (auto [gain, offset] : {std::pair<double, double>{0.8, 30.0}, {1.2, -40.0}, {1.0, 50.0}, {0.6, 0.0}}) {
        SCOPED_TRACE("gain " + std::to_string(gain) + " offset " + std::to_string(offset));
        cv::Mat changed;
        frame.convertTo(changed, -1, gain, offset);

        // A fresh copy each round, so whatever compute does to its keypoint list cannot carry into
        // the next round.
        std::vector<cv::KeyPoint> sameKeypoints = keypoints;
        cv::Mat sameRows;
        features.compute(changed, sameKeypoints, sameRows);
        ASSERT_EQ(sameRows.rows, original.rows);
        for (int r = 0; r < original.rows; ++r)
            EXPECT_LT(cv::norm(sameRows.row(r), original.row(r)), 0.1) << "row " << r;

        std::vector<cv::KeyPoint> foundAgain;
        cv::Mat foundRows;
        features.detect(changed, foundAgain);
        features.compute(changed, foundAgain, foundRows);
        // The 0.6 round checks only the fixed keypoints.
        if (gain >= 0.8) {
            ASSERT_GE(foundRows.rows, 5);
            EXPECT_GE(matchedShare(foundRows, original), 0.9);
        }
    }
}

// ---- The SURF descriptor kind ----

TEST(SurfExtractor, DescribesKeypointsInRowsOf128ValuesAndMatchesItself) {
    const SurfFrameDescriptorExtractor extractor;
    EXPECT_EQ(extractor.getType(), FrameDescriptor::SURF);
    const cv::Ptr<FrameDescriptor> d = extractor.extract(discField(320, 240, 3));
    EXPECT_EQ(d->getType(), FrameDescriptor::SURF);
    // A SURF descriptor holds rows, not a single vector.
    EXPECT_FALSE(d->isVector());
    EXPECT_TRUE(d->getVector().empty());
    const cv::Mat rows = rowsOf(d);
    EXPECT_GE(rows.rows, 5);
    EXPECT_EQ(rows.cols, 128);
    EXPECT_EQ(rows.type(), CV_32FC1);
    // A descriptor must be at distance exactly 0 from itself.
    EXPECT_EQ(d->distance(*d), 0.0);
    // The factory must hand out an extractor of the SURF kind.
    EXPECT_EQ(FrameDescriptorExtractor::getExtractor(FrameDescriptor::SURF)->getType(), FrameDescriptor::SURF);
}

// Detection stays strict; only the description is extended. The extractor's rows are those of
// the strict detector's keypoints described in the extended form, in keypoint order, and the
// compact form of the same keypoints is exactly their folded-up version: each extended
// sub-region's split sums add up to the compact ones before the unit length is applied.
TEST(SurfExtractor, DescribesTheStrictDetectorsKeypointsInTheExtendedForm) {
    const cv::Mat frame = discField(320, 240, 9);
    std::vector<cv::KeyPoint> keypoints;
    strictDetector().detect(frame, keypoints);
    ASSERT_GE(keypoints.size(), 5u);
    // A separate copy for the compact pass, so both passes start from identical keypoints.
    std::vector<cv::KeyPoint> forCompact = keypoints;
    cv::Mat extendedRows, compactRows;
    SurfFeatures(100.0, 4, 2, true, false).compute(frame, keypoints, extendedRows);
    SurfFeatures(100.0, 4, 2, false, false).compute(frame, forCompact, compactRows);

    const cv::Mat rows = rowsOf(SurfFrameDescriptorExtractor().extract(frame));
    ASSERT_EQ(rows.size(), extendedRows.size());
    // Equality must be exact, not approximate.
    EXPECT_EQ(cv::norm(rows, extendedRows, cv::NORM_INF), 0.0);

    for (int r = 0; r < rows.rows; ++r) {
        cv::Mat folded(1, 64, CV_32F);
        for (int region = 0; region < 16; ++region) {
            // Each of the 16 sub-regions has 8 values in the extended row and 4 in the compact
            // one.
            const float* e = rows.ptr<float>(r) + 8 * region;
            float* c = folded.ptr<float>() + 4 * region;
            c[0] = e[0] + e[2];  // dx, split by the sign of dy
            c[1] = e[4] + e[6];  // dy, split by the sign of dx
            c[2] = e[1] + e[3];  // |dx|
            c[3] = e[5] + e[7];  // |dy|
        }
        // The default L2 normalisation gives the folded row unit length, as compact rows have.
        cv::normalize(folded, folded);
        EXPECT_LT(cv::norm(folded, compactRows.row(r), cv::NORM_INF), 1e-4) << "row " << r;
    }
}

TEST(SurfExtractor, FlatFramesHaveNoKeypointsAndCompareAsAlike) {
    const SurfFrameDescriptorExtractor extractor;
    // Flat frames of different levels must both give zero rows.
    const cv::Ptr<FrameDescriptor> black = extractor.extract(cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(0)));
    const cv::Ptr<FrameDescriptor> grey = extractor.extract(cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(128)));
    EXPECT_EQ(rowsOf(black).rows, 0);
    EXPECT_EQ(rowsOf(grey).rows, 0);
    // Two descriptors without rows count as identical.
    EXPECT_EQ(black->distance(*grey), 0.0);
    const cv::Ptr<FrameDescriptor> textured = extractor.extract(discField(320, 240, 4));
    // An empty descriptor is as far as possible from a textured one, in either order.
    EXPECT_EQ(black->distance(*textured), 1.0);
    EXPECT_EQ(textured->distance(*black), 1.0);
}

// ---- Distance rules ----

// Unit rows along the axes: rows of different axes lie sqrt(2) apart.
cv::Mat axisRows(std::initializer_list<int> axes) {
    // One row per axis, each a single 1 in that column. Two distinct axes give rows √2 ≈ 1.41
    // apart, far above the 0.6 match threshold.
    cv::Mat rows = cv::Mat::zeros(int(axes.size()), 64, CV_32F);
    int r = 0;
    for (int axis : axes)
        rows.at<float>(r++, axis) = 1.0f;
    return rows;
}

cv::Mat shifted(cv::Mat rows, int axis, float by) {
    // Cloned, so the caller's matrix keeps its values.
    rows = rows.clone();
    // Shifting a column no row uses moves every row by exactly `by`.
    rows.col(axis) += by;
    return rows;
}

struct DistanceCase {
    const char* name;
    cv::Mat self;
    cv::Mat second;
    double expected;
};

TEST(SurfDistance, CountsGoodMatchesOfTheSecondOverThisDescriptorsRows) {
    const cv::Mat four = axisRows({0, 1, 2, 3});
    const cv::Mat empty;
    cv::Mat doubled;
    cv::vconcat(four, four, doubled);
    // Distance is 1 − (good matches of the second's rows) / (this descriptor's rows). So
    // halfOfTheRows is 1 − 2/4, oneOfFour is 1 − 1/4, and everyRowTwice is 1 − 8/4 = −1, because
    // the count is not capped. The 0.59 and 0.6 shifts bracket the strict 0.6 threshold.
    const std::vector<DistanceCase> cases = {
        {"itself", four, four, 0.0},
        {"everyRowTwice", four, doubled, -1.0},
        {"allFar", four, axisRows({10, 11, 12, 13, 14}), 1.0},
        {"halfOfTheRows", four, axisRows({0, 1, 20}), 0.5},
        {"oneOfFour", four, axisRows({2}), 0.75},
        {"oneAgainstOne", axisRows({2}), four, 0.0},
        {"justBelowTheThreshold", four, shifted(four, 40, 0.59f), 0.0},
        {"atTheThresholdDoesNotCount", four, shifted(four, 40, 0.6f), 1.0},
        {"bothWithoutKeypoints", empty, empty, 0.0},
        {"thisWithoutKeypoints", empty, four, 1.0},
        {"secondWithoutKeypoints", four, empty, 1.0},
    };
    for (const DistanceCase& c : cases)
        EXPECT_DOUBLE_EQ(surfOf(c.self)->distance(*surfOf(c.second)), c.expected) << c.name;
}

TEST(SurfDistance, ResultIsRoundedToSinglePrecision) {
    // 1 - 1/3 in float, widened: not the double 2/3.
    const double result = surfOf(axisRows({0, 1, 2}))->distance(*surfOf(axisRows({0})));
    // The float value of 2/3 differs from the double one, so exact equality proves the computation
    // is done in float.
    EXPECT_EQ(result, double(1.0f - 1.0f / 3.0f));
}

TEST(SurfDistance, RefusesOtherKindsAndIncomparableRows) {
    const cv::Ptr<FrameDescriptor> surf = surfOf(axisRows({0, 1}));
    // A colour-histogram descriptor, a different kind from SURF.
    const cv::Ptr<FrameDescriptor> colour =
        cv::makePtr<ColHistFrameDescriptorExtractor::ColHistFrameDescriptor>(cv::Mat::zeros(1, 1024, CV_8U));
    // The error text is the failed assertion expression itself.
    expectCvError([&] { surf->distance(*colour); }, cv::Error::StsAssert, "this->getType() == second.getType()");
    // Same width check as below, here 64 against 128 columns.
    EXPECT_THROW(surf->distance(*surfOf(cv::Mat::zeros(2, 128, CV_32F))), cv::Exception);
    // Same width, but 64-bit floats must be refused as well.
    EXPECT_THROW(surf->distance(*surfOf(cv::Mat::zeros(2, 64, CV_64F))), cv::Exception);
}

// Rows of 64 values come from documents written before the rows had 128; they still compare
// among themselves, but never with rows of another width, whichever side they are on.
TEST(SurfDistance, RowsOfDifferentWidthsAreAClearError) {
    const struct {
        int selfWidth;
        int secondWidth;
        const char* message;
    } cases[] = {
        {64, 128, "SURF descriptors of 64 and 128 values per keypoint cannot be compared: analyse both videos again."},
        {128, 64, "SURF descriptors of 128 and 64 values per keypoint cannot be compared: analyse both videos again."},
        {128, 7, "SURF descriptors of 128 and 7 values per keypoint cannot be compared: analyse both videos again."},
    };
    // The message names this descriptor's width first and the second's width next.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.selfWidth) + " against " + std::to_string(c.secondWidth));
        const cv::Ptr<FrameDescriptor> self = surfOf(cv::Mat::eye(3, c.selfWidth, CV_32F));
        const cv::Ptr<FrameDescriptor> second = surfOf(cv::Mat::eye(2, c.secondWidth, CV_32F));
        expectCvError([&] { self->distance(*second); }, cv::Error::StsBadArg, c.message);
    }
    // Equal widths compare at either width, and identical rows give distance 0.
    for (int width : {64, 128}) {
        const cv::Mat rows = cv::Mat::eye(4, width, CV_32F);
        EXPECT_EQ(surfOf(rows)->distance(*surfOf(rows)), 0.0) << width;
    }
}

// ---- Storage ----

std::string writtenNode(const FrameDescriptor& descriptor, const char* extension) {
    // In-memory storage; the extension chooses YAML or XML.
    cv::FileStorage fs(extension, cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    // Wraps the written fields in a mapping named "descriptor", so reading can address them as one
    // node.
    fs << "descriptor" << "{";
    descriptor.write(fs);
    fs << "}";
    return fs.releaseAndGetString();
}

TEST(SurfDescriptor, WrittenNodeReadsBackIntoAPlaceholder) {
    const SurfFrameDescriptorExtractor extractor;
    const cv::Ptr<FrameDescriptor> original = extractor.extract(discField(320, 240, 7));
    ASSERT_GT(rowsOf(original).rows, 0);
    for (const char* extension : {".yml", ".xml"}) {
        SCOPED_TRACE(extension);
        // A fresh descriptor starts with no rows.
        const cv::Ptr<FrameDescriptor> placeholder = extractor.createDescriptor();
        EXPECT_TRUE(rowsOf(placeholder).empty());
        cv::FileStorage in(writtenNode(*original, extension), cv::FileStorage::READ | cv::FileStorage::MEMORY);
        placeholder->read(in["descriptor"]);
        const cv::Mat read = rowsOf(placeholder);
        ASSERT_EQ(read.size(), rowsOf(original).size());
        ASSERT_EQ(read.type(), CV_32FC1);
        // The round trip must reproduce every value exactly in both formats.
        EXPECT_EQ(cv::norm(read, rowsOf(original), cv::NORM_INF), 0.0);
        EXPECT_EQ(placeholder->distance(*original), 0.0);
    }
}

TEST(SurfDescriptor, AFrameWithoutKeypointsReadsBackWithoutKeypoints) {
    const SurfFrameDescriptorExtractor extractor;
    const cv::Ptr<FrameDescriptor> black = extractor.extract(cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(0)));
    for (const char* extension : {".yml", ".xml"}) {
        SCOPED_TRACE(extension);
        // Starts with one row, so reading must replace the rows rather than keep them.
        const cv::Ptr<FrameDescriptor> placeholder = surfOf(axisRows({1}));
        cv::FileStorage in(writtenNode(*black, extension), cv::FileStorage::READ | cv::FileStorage::MEMORY);
        placeholder->read(in["descriptor"]);
        EXPECT_EQ(rowsOf(placeholder).rows, 0);
        EXPECT_EQ(placeholder->distance(*black), 0.0);
    }
}

TEST(SurfDescriptor, ReadingRequiresTheNodeAndItsMatrix) {
    // A "descriptor" node that lacks the "desc" entry.
    cv::FileStorage in("%YAML:1.0\ndescriptor: { other: 1 }\n",
                       cv::FileStorage::READ | cv::FileStorage::MEMORY | cv::FileStorage::FORMAT_YAML);
    const cv::Ptr<FrameDescriptor> placeholder = SurfFrameDescriptorExtractor().createDescriptor();
    // An absent node and a node without "desc" must fail with the same parse error.
    for (const char* node : {"missing", "descriptor"})
        expectCvError([&] { placeholder->read(in[node]); }, cv::Error::StsParseError,
                      "A keyframe descriptor has no \"desc\" values.");
}

}  // namespace
