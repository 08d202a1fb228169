#pragma once

#include "methods/MatchingMethod.h"
#include "methods/classic/SegmentsExtractor.h"
#include "methods/classic/SimilarityMatrix.h"

#include <vector>

namespace tessaly {

// What the classic comparison keeps for its picture.
class ClassicAlignment : public MethodDetail {
public:
    // Empty unless the settings asked to keep it.
    SimilarityMatrix matrix;
    // Matrix cells (x = query keyframe, y = reference keyframe) from the top row or left column
    // to the bottom-right cell.
    NeedlemanWunschSegmentsExtractor::Path path;
    // The runs of the path kept as matches, in path order, as keyframe positions.
    std::vector<SegmentIndices> pieces;
};

// The classic alignment of a result of the classic method; raises an error for any other.
const ClassicAlignment& classicAlignmentOf(const ComparisonResult& result);

// Keyframes every DEFAULT_KEYFRAME_STEP frames described by a chosen descriptor kind, every
// reference keyframe measured against every query keyframe, and one global Needleman-Wunsch
// alignment over the whole distance matrix.
class ClassicMethod : public MatchingMethod {
public:
    ClassicMethod();

    cv::Ptr<VideoSequenceDataSource> dataSource(int descriptorType) const override;
    // Any kind the descriptor choice offers.
    bool readsKind(const KeyFrames& keyFrames) const override;
    void requirePair(const VideoSequenceData& reference, const VideoSequenceData& query) const override;
    std::shared_ptr<const MethodReference> buildReference(const cv::Ptr<VideoSequenceData>& reference) const override;
    ComparisonResult compare(const MethodReference& reference, const cv::Ptr<VideoSequenceData>& query,
                             const ComparisonSettings& settings, const std::atomic<bool>* cancel,
                             const ComparisonProgress& progress) const override;
    // The distance matrix scaled to the pair's own largest distance (white), the alignment path
    // in orange and the pieces that became segments in green. Needs a result compared with
    // keepMatrix set.
    cv::Mat drawPicture(const VideoSequenceData& reference, const VideoSequenceData& query,
                        const ComparisonResult& result) const override;
};

}  // namespace tessaly
