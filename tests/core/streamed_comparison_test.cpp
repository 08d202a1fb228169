// The comparison that never holds its distance matrix gives what the whole matrix gives: the
// same path, pieces and segments, bit for bit, whatever the shapes and the content.
// ctest-labels: threaded
#include "comparison/ComparisonPipeline.h"
#include "methods/classic/ClassicMethod.h"
#include "methods/classic/StreamedComparison.h"
#include "methods/classic/VideoComparer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace tessaly;

// Keyframes of `scenes` (one scene id per keyframe): one scene's keyframes share a base
// histogram with a little noise, so videos that share scenes share diagonal runs.
cv::Ptr<VideoSequenceData> videoOf(const std::vector<int>& scenes, unsigned seed, int length) {
    cv::RNG noise(seed);
    KeyFrames list(FrameDescriptor::COLHIST);
    for (size_t k = 0; k < scenes.size(); ++k) {
        cv::RNG base(1000 + scenes[k]);
        cv::Mat v(1, length, CV_8U), jitter(1, length, CV_8U);
        base.fill(v, cv::RNG::UNIFORM, 0, 200);
        noise.fill(jitter, cv::RNG::UNIFORM, 0, 12);
        list.push_back(cv::makePtr<KeyFrame>(cv::makePtr<VectorFrameDescriptor>(1, cv::Mat(v + jitter)),
                                             int(k) * 25, int(k)));
    }
    VideoSequence::Meta meta;
    meta.fps = 25.0;
    meta.length = int(scenes.size()) * 25;
    return cv::makePtr<VideoSequenceData>(list, meta, VideoSequenceData::Additional());
}

std::vector<int> scenesOf(const std::vector<std::pair<int, int>>& runs) {
    std::vector<int> scenes;
    for (const auto& [scene, count] : runs) scenes.insert(scenes.end(), size_t(count), scene);
    return scenes;
}

struct Case {
    const char* name;
    std::vector<int> reference, query;
    int length;
    double sensitivity;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class StreamedComparison : public ::testing::TestWithParam<Case> {};

TEST_P(StreamedComparison, GivesWhatTheWholeMatrixGives) {
    const Case& c = GetParam();
#if defined(__SANITIZE_THREAD__)
    // Some ten thousand million instrumented byte reads take a quarter of an hour under
    // ThreadSanitizer; the smaller shapes run the same threads.
    if (c.length > 10000) GTEST_SKIP() << "too slow under ThreadSanitizer";
#endif
    const auto ref = videoOf(c.reference, 1, c.length), query = videoOf(c.query, 2, c.length);
    ComparisonSettings streamed = ComparisonSettings::forSensitivity(c.sensitivity);
    ComparisonSettings whole = streamed;
    whole.keepMatrix = true;
    const ComparisonResult a = compareSequences(ref, query, streamed);
    const ComparisonResult b = compareSequences(ref, query, whole);
    EXPECT_TRUE(classicAlignmentOf(a).matrix.empty()) << "the matrix was held";
    EXPECT_EQ(classicAlignmentOf(a).path, classicAlignmentOf(b).path);
    ASSERT_EQ(classicAlignmentOf(a).pieces.size(), classicAlignmentOf(b).pieces.size());
    for (size_t i = 0; i < classicAlignmentOf(a).pieces.size(); ++i) {
        EXPECT_EQ(classicAlignmentOf(a).pieces[i].refStart, classicAlignmentOf(b).pieces[i].refStart);
        EXPECT_EQ(classicAlignmentOf(a).pieces[i].refEnd, classicAlignmentOf(b).pieces[i].refEnd);
        EXPECT_EQ(classicAlignmentOf(a).pieces[i].queryStart, classicAlignmentOf(b).pieces[i].queryStart);
        EXPECT_EQ(classicAlignmentOf(a).pieces[i].queryEnd, classicAlignmentOf(b).pieces[i].queryEnd);
    }
    ASSERT_EQ(a.segments.size(), b.segments.size());
    for (size_t i = 0; i < a.segments.size(); ++i) {
        EXPECT_EQ(a.segments[i]->getStartRef(), b.segments[i]->getStartRef());
        EXPECT_EQ(a.segments[i]->getEndRef(), b.segments[i]->getEndRef());
        EXPECT_EQ(a.segments[i]->getStartQuery(), b.segments[i]->getStartQuery());
        EXPECT_EQ(a.segments[i]->getEndQuery(), b.segments[i]->getEndQuery());
    }
    // Bands of one to a few rows put band edges inside every run.
    NeedlemanWunschSegmentsExtractor extractor;
    extractor.setSimilarityThreshold(ComparisonSettings::similarityThresholdFor(c.sensitivity));
    for (std::uint64_t bandRows : {1, 3, 7}) {
        SCOPED_TRACE(bandRows);
        NeedlemanWunschSegmentsExtractor::Alignment narrow;
        ASSERT_TRUE(alignWithoutMatrix(ref->getKeyFrames(), query->getKeyFrames(), extractor, nullptr, narrow, nullptr,
                                       bandRows * c.query.size() * sizeof(float)));
        EXPECT_EQ(narrow.path, classicAlignmentOf(b).path);
        EXPECT_EQ(narrow.pieces.size(), classicAlignmentOf(b).pieces.size());
    }
}

// Wide rows make bands of few rows, so that band edges fall inside the runs.
INSTANTIATE_TEST_SUITE_P(
    Shapes, StreamedComparison,
    ::testing::Values(Case{"oneByOne", {1}, {1}, 16, 0.5}, Case{"oneRow", {1}, scenesOf({{1, 30}, {2, 20}}), 16, 0.5},
                      Case{"oneColumn", scenesOf({{1, 30}, {2, 20}}), {2}, 16, 0.5},
                      Case{"identicalKeyFrames", std::vector<int>(40, 3), std::vector<int>(25, 3), 1, 0.5},
                      Case{"sharedStretches", scenesOf({{1, 60}, {2, 50}, {3, 70}, {4, 40}}),
                           scenesOf({{9, 20}, {2, 50}, {8, 30}, {4, 40}, {1, 30}}), 64, 0.5},
                      Case{"strict", scenesOf({{1, 60}, {2, 50}}), scenesOf({{2, 50}, {1, 60}}), 64, 0.1},
                      Case{"wideRowsManyBands", scenesOf({{5, 120}, {6, 80}}), scenesOf({{6, 80}, {5, 120}}), 60000,
                           0.7}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Kinds the bulk kernels do not take go the whole-matrix way.
TEST(StreamedComparisonScope, OnlyByteVectorsOfOneLength) {
    NeedlemanWunschSegmentsExtractor extractor;
    NeedlemanWunschSegmentsExtractor::Alignment alignment;
    const auto bytes = videoOf({1, 2, 3}, 1, 8);
    const auto longer = videoOf({1, 2, 3}, 1, 9);
    KeyFrames floats(FrameDescriptor::COLHIST);
    floats.push_back(cv::makePtr<KeyFrame>(cv::makePtr<VectorFrameDescriptor>(1, cv::Mat(1, 8, CV_32F, 1.0f)), 0, 0));
    EXPECT_FALSE(alignWithoutMatrix(bytes->getKeyFrames(), longer->getKeyFrames(), extractor, nullptr, alignment));
    EXPECT_FALSE(alignWithoutMatrix(bytes->getKeyFrames(), floats, extractor, nullptr, alignment));
    EXPECT_FALSE(alignWithoutMatrix(bytes->getKeyFrames(), KeyFrames(1), extractor, nullptr, alignment));
    EXPECT_TRUE(alignment.path.empty());
    EXPECT_TRUE(alignWithoutMatrix(bytes->getKeyFrames(), bytes->getKeyFrames(), extractor, nullptr, alignment));
    EXPECT_FALSE(alignment.path.empty());
}

}  // namespace

namespace {

// A cancelled comparison stops with the comparer's message, whichever band it is in.
TEST(StreamedComparisonScope, CancelStopsTheComparison) {
    const auto ref = videoOf(scenesOf({{1, 50}, {2, 50}}), 1, 32), query = videoOf(scenesOf({{2, 60}}), 2, 32);
    std::atomic<bool> cancel{true};
    try {
        compareSequences(ref, query, ComparisonSettings(), &cancel);
        ADD_FAILURE() << "not cancelled";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.err, "Comparison was cancelled.");
    }
}

}  // namespace
