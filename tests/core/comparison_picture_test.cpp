// ctest-labels: threaded
// The robust comparison's picture: the matcher's own distances on a fixed grey scale, a copy as
// a black diagonal that survives the reduction of long grids, unrelated footage without a dark
// cell, and the segments marked where their samples lie.
#include "report/ComparisonPicture.h"

#include "methods/robust/RobustComparison.h"
#include "methods/robust/RobustHashDescriptor.h"
#include "SceneFootage.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using tessaly::HashSample;
using tessaly::robustDistanceGrey;

tessaly::PerceptualHash randomHash(std::mt19937_64& random) {
    tessaly::PerceptualHash h;
    for (auto& w : h.words) w = random();
    return h;
}

std::vector<HashSample> randomSamples(int count, std::mt19937_64& random) {
    std::vector<HashSample> samples;
    for (int k = 0; k < count; ++k) samples.push_back({randomHash(random), randomHash(random), randomHash(random), 20.0});
    return samples;
}

// Samples of a scene every 0.2 s, as the robust analysis takes them.
std::vector<HashSample> sceneSamples(int scene, int count) {
    std::vector<HashSample> samples;
    for (int k = 0; k < count; ++k) {
        const cv::Ptr<tessaly::RobustHashDescriptor> d =
            tessaly::describeRobustly(tessaly::test::scenePicture(scene, k * 0.2, {160, 90}), nullptr);
        samples.push_back({d->getWhole(), d->getReshaped(), d->getBetween(), d->getStructure()});
    }
    return samples;
}

// A robust hash document of the samples, five frames (0.2 s at 25 fps) apart.
cv::Ptr<tessaly::VideoSequenceData> documentOf(const std::vector<HashSample>& samples) {
    tessaly::KeyFrames keyFrames(tessaly::FrameDescriptor::ROBUSTHASH);
    keyFrames.setSamplingRate(tessaly::ROBUST_SAMPLING_RATE);
    for (size_t k = 0; k < samples.size(); ++k)
        keyFrames.push_back(cv::makePtr<tessaly::KeyFrame>(
            cv::makePtr<tessaly::RobustHashDescriptor>(samples[k].whole, samples[k].reshaped, samples[k].between,
                                                       samples[k].structure),
            static_cast<int>(k) * 5, static_cast<int>(k)));
    tessaly::VideoSequence::Meta meta;
    meta.fps = 25.0;
    meta.length = static_cast<int>(samples.size()) * 5;
    return cv::makePtr<tessaly::VideoSequenceData>(keyFrames, meta, tessaly::VideoSequenceData::Additional());
}

const int MATCH_GREY = robustDistanceGrey(tessaly::RobustMatcher(0.5).getMatchDistance());

TEST(RobustPicture, CellsAreTheMatchersDistancesOnAFixedScale) {
    EXPECT_EQ(robustDistanceGrey(0), 0);
    EXPECT_EQ(robustDistanceGrey(128), 255);
    EXPECT_EQ(robustDistanceGrey(200), 255);
    for (int bits = 1; bits <= 128; ++bits) EXPECT_GT(robustDistanceGrey(bits), robustDistanceGrey(bits - 1)) << bits;

    // Relations of every view: copies, mirrored copies, one side cut to the other shape, near
    // copies with a few bits flipped, and pictures too flat to hash.
    std::mt19937_64 random(11);
    std::vector<HashSample> reference = randomSamples(37, random), query = randomSamples(23, random);
    for (int q = 0; q < 23; q += 2) {
        HashSample s = reference[static_cast<size_t>(q + 7)];
        if (q % 3 == 0) s.whole = s.whole.mirrored();
        if (q % 4 == 0) std::swap(s.whole, s.reshaped);
        s.whole.words[static_cast<size_t>(q % 4)] ^= random() & random();
        query[static_cast<size_t>(q)] = s;
    }
    reference[3].structure = query[5].structure = 1.0;

    const cv::Mat picture = tessaly::robustDistancePicture(reference, query, 1);
    ASSERT_EQ(picture.size(), cv::Size(23, 37));
    int dark = 0;
    for (int r = 0; r < 37; ++r)
        for (int q = 0; q < 23; ++q) {
            const bool flat = r == 3 || q == 5;
            const int expected =
                flat ? 255 : robustDistanceGrey(tessaly::RobustMatcher::pairDistance(reference[r], query[q]));
            ASSERT_EQ(picture.at<uchar>(r, q), expected) << r << ", " << q;
            dark += expected < MATCH_GREY;
        }
    EXPECT_GE(dark, 10);  // the copies, so that the table holds close pairs as well as far ones
}

TEST(RobustPicture, CopiesShowADarkDiagonalAndUnrelatedScenesNoDarkCell) {
    struct Case {
        int refScene, queryScene;
        bool shared;
    };
    const std::vector<HashSample> scene3 = sceneSamples(3, 30);
    for (const Case& c : {Case{3, 3, true}, Case{3, 8, false}, Case{3, 11, false}}) {
        SCOPED_TRACE(std::to_string(c.refScene) + " against " + std::to_string(c.queryScene));
        const cv::Mat picture = tessaly::robustDistancePicture(scene3, sceneSamples(c.queryScene, 30), 1);
        double darkest = 0.0;
        cv::minMaxLoc(picture, &darkest);
        if (!c.shared) {
            EXPECT_GE(darkest, MATCH_GREY);
            continue;
        }
        for (int k = 0; k < 30; ++k) EXPECT_EQ(picture.at<uchar>(k, k), 0) << k;
    }
}

// 4100 reference samples draw one pixel per 3 x 3 block; a copy one sample wide (query sample q
// is reference sample q + 5) must still show in every block it crosses, and only there. The
// query is short to keep the test quick under the sanitizers.
TEST(RobustPicture, ReductionKeepsAOneSampleDiagonalAndMarksTheSegments) {
    std::mt19937_64 random(5);
    const std::vector<HashSample> reference = randomSamples(4100, random);
    const std::vector<HashSample> query(reference.begin() + 5, reference.begin() + 605);
    const cv::Ptr<tessaly::VideoSequenceData> refDocument = documentOf(reference), queryDocument = documentOf(query);
    tessaly::Segments segments(refDocument->getMeta(), queryDocument->getMeta());
    segments.add(cv::makePtr<tessaly::Segment>(105 * 5, 204 * 5, 100 * 5, 199 * 5));

    const cv::Mat picture = tessaly::drawRobustComparisonPicture(*refDocument, *queryDocument, segments);
    ASSERT_EQ(picture.size(), cv::Size(200, 1367));
    cv::Mat onDiagonal = cv::Mat::zeros(picture.size(), CV_8U), marked = onDiagonal.clone();
    for (int q = 0; q < static_cast<int>(query.size()); ++q) {
        onDiagonal.at<uchar>((q + 5) / 3, q / 3) = 1;
        if (q >= 100 && q <= 199) marked.at<uchar>((q + 5) / 3, q / 3) = 1;
    }
    const cv::Vec3b black(0, 0, 0), green(60, 220, 60);
    for (int y = 0; y < picture.rows; ++y)
        for (int x = 0; x < picture.cols; ++x) {
            const cv::Vec3b p = picture.at<cv::Vec3b>(y, x);
            if (marked.at<uchar>(y, x))
                ASSERT_EQ(p, green) << y << ", " << x;
            else if (onDiagonal.at<uchar>(y, x))
                ASSERT_EQ(p, black) << y << ", " << x;
            else
                ASSERT_GE(p[0], MATCH_GREY) << y << ", " << x;
        }
}

// A classic document has no hashes, an empty one no samples: both are refused with a message.
TEST(RobustPicture, RefusesWhatItCannotDraw) {
    std::mt19937_64 random(3);
    const cv::Ptr<tessaly::VideoSequenceData> robust = documentOf(randomSamples(10, random)), empty = documentOf({});
    const tessaly::VideoSequenceData classic(tessaly::KeyFrames(tessaly::FrameDescriptor::COLHIST), robust->getMeta(),
                                             tessaly::VideoSequenceData::Additional());
    const tessaly::Segments none(robust->getMeta(), robust->getMeta());
    const std::vector<const tessaly::VideoSequenceData*> queries{&classic, empty.get()};
    for (const tessaly::VideoSequenceData* query : queries) {
        try {
            tessaly::drawRobustComparisonPicture(*robust, *query, none);
            ADD_FAILURE() << "drawn";
        } catch (const cv::Exception& e) {
            EXPECT_NE(e.err.find(query == &classic ? "robust hash" : "no samples"), std::string::npos) << e.err;
        }
    }
}

}  // namespace
