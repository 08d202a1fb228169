#pragma once

#include "methods/MatchingMethod.h"
#include "methods/robust/RobustMatcher.h"

namespace tessaly {

// The robust method's reference side: the reference's hashes with their lookup table.
class RobustMethodReference : public MethodReference {
public:
    explicit RobustMethodReference(cv::Ptr<VideoSequenceData> data);
    const RobustReference& index() const { return searchIndex; }

private:
    RobustReference searchIndex;
};

// Sign hashes of the DCT of the active picture sampled by presentation time, stretches found
// one by one with absolute thresholds (see RobustMatcher); reads only its own documents.
class RobustMethod : public MatchingMethod {
public:
    RobustMethod();

    cv::Ptr<VideoSequenceDataSource> dataSource(int descriptorType) const override;
    bool readsKind(const KeyFrames& keyFrames) const override;
    void requirePair(const VideoSequenceData& reference, const VideoSequenceData& query) const override;
    std::shared_ptr<const MethodReference> buildReference(const cv::Ptr<VideoSequenceData>& reference) const override;
    ComparisonResult compare(const MethodReference& reference, const cv::Ptr<VideoSequenceData>& query,
                             const ComparisonSettings& settings, const std::atomic<bool>* cancel,
                             const ComparisonProgress& progress) const override;
    // The hash distances of every pair of samples on a fixed scale, the segments in green.
    cv::Mat drawPicture(const VideoSequenceData& reference, const VideoSequenceData& query,
                        const ComparisonResult& result) const override;
};

}  // namespace tessaly
