// The comparison both front ends run: its result must be what the comparer and the extractor
// give when run by hand, with the path and the pieces of that same alignment.
#include "comparison/ComparisonPipeline.h"
#include "methods/classic/ClassicMethod.h"

#include "CvErrors.h"
#include "descriptors/FrameDescriptor.h"
#include "methods/classic/VideoComparer.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include <gtest/gtest.h>

namespace tessaly {
// Found by argument-dependent lookup from std::vector's comparison.
bool operator==(const SegmentIndices& a, const SegmentIndices& b) {
    return a.refStart == b.refStart && a.refEnd == b.refEnd && a.queryStart == b.queryStart &&
           a.queryEnd == b.queryEnd;
}
}  // namespace tessaly

namespace {

using namespace tessaly;
using tessaly::test::expectError;

// Keyframes every 25 frames with random byte vectors; keyframes [from, from + shared) copy those
// of `source` from `sourceFrom` on, so that the two sequences share a stretch.
cv::Ptr<VideoSequenceData> syntheticData(int keyframes, unsigned seed, const VideoSequenceData* source = nullptr,
                                         int sourceFrom = 0, int from = 0, int shared = 0) {
    cv::RNG rng(seed);
    KeyFrames list(FrameDescriptor::COLHIST);
    const KeyFrames sourceList = source ? source->getKeyFrames() : KeyFrames();
    for (int i = 0; i < keyframes; ++i) {
        cv::Ptr<FrameDescriptor> descriptor;
        if (source && i >= from && i < from + shared) {
            descriptor = sourceList[sourceFrom + i - from]->getDescriptor();
        } else {
            cv::Mat vector(1, 256, CV_8U);
            rng.fill(vector, cv::RNG::UNIFORM, 0, 256);
            descriptor = cv::makePtr<VectorFrameDescriptor>(FrameDescriptor::COLHIST, vector);
        }
        list.push_back(cv::makePtr<KeyFrame>(descriptor, i * 25, 0));
    }
    VideoSequence::Meta meta;
    meta.fps = 25.0;
    meta.length = (keyframes - 1) * 25 + 1;
    return cv::makePtr<VideoSequenceData>(list, meta, VideoSequenceData::Additional());
}

class Pipeline : public ::testing::Test {
protected:
    // Query keyframes 3 to 16 are reference keyframes 22 to 35.
    Pipeline() : ref(syntheticData(40, 1)), query(syntheticData(36, 2, ref.get(), 22, 3, 14)) {}

    cv::Ptr<VideoSequenceData> ref, query;
};

TEST_F(Pipeline, GivesWhatTheComparerAndTheExtractorGiveByHand) {
    for (const double sensitivity : {0.2, 0.5, 0.8}) {
        SCOPED_TRACE(sensitivity);
        ComparisonSettings settings = ComparisonSettings::forSensitivity(sensitivity);
        settings.keepMatrix = true;
        const ComparisonResult result = compareSequences(ref, query, settings);

        BruteForceVideoComparer comparer;
        const SimilarityMatrix matrix = comparer.compare(ref->getKeyFrames(), query->getKeyFrames());
        NeedlemanWunschSegmentsExtractor extractor;
        extractor.setMaxDeviation(5.0);
        extractor.setMinLength(5.0);
        extractor.setSimilarityThreshold(1.0 - sensitivity);
        const Segments segments = extractor.extract(matrix, ref, query);
        std::vector<SegmentIndices> pieces;
        extractor.extractIndices(matrix, ref, query, pieces);

        EXPECT_EQ(cv::norm(classicAlignmentOf(result).matrix, matrix, cv::NORM_INF), 0.0);
        EXPECT_EQ(classicAlignmentOf(result).path, extractor.alignmentPath(matrix.normalize()));
        EXPECT_EQ(classicAlignmentOf(result).pieces, pieces);
        ASSERT_EQ(result.segments.size(), segments.size());
        for (size_t k = 0; k < segments.size(); ++k) {
            EXPECT_EQ(result.segments[k]->getStartRef(), segments[k]->getStartRef());
            EXPECT_EQ(result.segments[k]->getEndRef(), segments[k]->getEndRef());
            EXPECT_EQ(result.segments[k]->getStartQuery(), segments[k]->getStartQuery());
            EXPECT_EQ(result.segments[k]->getEndQuery(), segments[k]->getEndQuery());
        }
        EXPECT_EQ(result.segments.getRefMeta().length, ref->getMeta().length);
        EXPECT_EQ(result.segments.getQueryMeta().length, query->getMeta().length);
    }
}

TEST_F(Pipeline, FindsTheSharedStretch) {
    const ComparisonResult result = compareSequences(ref, query, ComparisonSettings());
    ASSERT_EQ(result.segments.size(), 1u);
    // Inside the shared stretch, on its diagonal, and most of it: the piece may stop a keyframe
    // early, where the path turns.
    const Segment& found = *result.segments[0];
    EXPECT_EQ(found.getStartRef(), 22 * 25);
    EXPECT_EQ(found.getStartQuery(), 3 * 25);
    EXPECT_EQ(found.getEndRef() - found.getStartRef(), found.getEndQuery() - found.getStartQuery());
    EXPECT_GE(found.getEndRef(), 34 * 25);
    EXPECT_LE(found.getEndRef(), 35 * 25);
    // Every piece is a run of the path.
    for (const SegmentIndices& piece : classicAlignmentOf(result).pieces) {
        EXPECT_NE(std::find(classicAlignmentOf(result).path.begin(), classicAlignmentOf(result).path.end(), cv::Point(piece.queryStart, piece.refStart)),
                  classicAlignmentOf(result).path.end());
        EXPECT_NE(std::find(classicAlignmentOf(result).path.begin(), classicAlignmentOf(result).path.end(), cv::Point(piece.queryEnd, piece.refEnd)),
                  classicAlignmentOf(result).path.end());
    }
}

TEST_F(Pipeline, KeepsTheMatrixOnlyWhenAsked) {
    EXPECT_TRUE(classicAlignmentOf(compareSequences(ref, query, ComparisonSettings())).matrix.empty());
    ComparisonSettings keep;
    keep.keepMatrix = true;
    const ComparisonResult result = compareSequences(ref, query, keep);
    EXPECT_EQ(classicAlignmentOf(result).matrix.rows, 40);
    EXPECT_EQ(classicAlignmentOf(result).matrix.cols, 36);
}

TEST_F(Pipeline, DefaultsAreThoseOfTheSliderInTheMiddle) {
    const ComparisonSettings defaults;
    EXPECT_EQ(defaults.method, ComparisonMethod::Classic);
    EXPECT_EQ(defaults.maxDeviation, 5.0);
    EXPECT_EQ(defaults.minLength, 5.0);
    EXPECT_EQ(defaults.similarityThreshold, 0.5);
    EXPECT_FALSE(defaults.keepMatrix);
    EXPECT_EQ(ComparisonSettings::forSensitivity(0.73).similarityThreshold, 1.0 - 0.73);
    EXPECT_EQ(ComparisonSettings::forSensitivity(0.73).maxDeviation, 5.0);
}

TEST_F(Pipeline, ReportsItsStagesInOrder) {
    std::vector<ComparisonStage> stages;
    compareSequences(ref, query, ComparisonSettings(), nullptr,
                     [&](ComparisonStage stage) { stages.push_back(stage); });
    EXPECT_EQ(stages, (std::vector<ComparisonStage>{ComparisonStage::ComparingKeyFrames, ComparisonStage::Aligning,
                                                    ComparisonStage::Done}));
}

TEST_F(Pipeline, GivesUpOnceCancelled) {
    std::atomic<bool> cancel{true};
    expectError([&] { compareSequences(ref, query, ComparisonSettings(), &cancel); }, cv::Error::StsError,
                "Comparison was cancelled.");

    // Cancelled between the matrix and the alignment: the extractor notices it too.
    cancel = false;
    expectError(
        [&] {
            compareSequences(ref, query, ComparisonSettings(), &cancel, [&](ComparisonStage stage) {
                if (stage == ComparisonStage::Aligning) cancel = true;
            });
        },
        cv::Error::StsError, "Comparison was cancelled.");
}

TEST_F(Pipeline, RefusesMissingSequenceData) {
    const cv::Ptr<VideoSequenceData> none;
    for (const auto& [a, b] : {std::make_pair(none, query), std::make_pair(ref, none), std::make_pair(none, none)})
        expectError([&, a = a, b = b] { compareSequences(a, b, ComparisonSettings()); }, cv::Error::StsBadArg,
                    "Sequence data of both videos is required.");
}

}  // namespace
