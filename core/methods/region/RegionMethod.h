#pragma once

#include "methods/MatchingMethod.h"
#include "methods/region/RegionComparison.h"

namespace tessaly {

// The region method's reference side: search indexes of the reference's whole picture and centre.
class RegionMethodReference : public MethodReference {
public:
    explicit RegionMethodReference(cv::Ptr<VideoSequenceData> data);
    const RegionReference& index() const { return searchIndex; }

private:
    RegionReference searchIndex;
};

// The robust method's search run also on parts of the picture: each half and quarter of the
// query against the whole reference, and the whole query against the reference's centre, so that
// a copy beside other footage (split screen, an inset filling a quarter) or cut out of the middle
// is found; segments found in a part give its box. Reads only its own documents.
class RegionMethod : public MatchingMethod {
public:
    RegionMethod();

    cv::Ptr<VideoSequenceDataSource> dataSource(int descriptorType) const override;
    bool readsKind(const KeyFrames& keyFrames) const override;
    void requirePair(const VideoSequenceData& reference, const VideoSequenceData& query) const override;
    std::shared_ptr<const MethodReference> buildReference(const cv::Ptr<VideoSequenceData>& reference) const override;
    ComparisonResult compare(const MethodReference& reference, const cv::Ptr<VideoSequenceData>& query,
                             const ComparisonSettings& settings, const std::atomic<bool>* cancel,
                             const ComparisonProgress& progress) const override;
    // The robust method's picture of the whole pictures' hashes, the segments in green.
    cv::Mat drawPicture(const VideoSequenceData& reference, const VideoSequenceData& query,
                        const ComparisonResult& result) const override;
};

// A data source that analyses videos for the region method: the robust sampling with the region
// hashes.
cv::Ptr<VideoSequenceDataSource> makeRegionDataSource();

}  // namespace tessaly
