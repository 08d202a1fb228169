#pragma once

#include "methods/Segments.h"
#include "documents/VideoSequenceData.h"
#include "methods/region/RegionHashDescriptor.h"
#include "methods/robust/RobustMatcher.h"

#include <atomic>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

namespace tessaly {

// One way of looking at a pair: which picture of the query is searched for which picture of the
// reference. The whole against the whole is the robust method's own search.
struct RegionPass {
    // The query's view, or none for its whole picture.
    std::optional<RegionView> queryView;
    // The reference's view, or none for its whole picture.
    std::optional<RegionView> referenceView;
};

// The passes a comparison runs, the whole against the whole first: each half and quarter of the
// query against the whole reference (a copy put beside other footage), and the whole query
// against the reference's centre (a copy cut out of the middle and enlarged).
const std::vector<RegionPass>& regionPasses();

// The samples of one picture of a document, as the robust matcher reads them: the whole
// picture's own hashes, or a view's hash in every place.
std::vector<HashSample> regionSamplesOf(const KeyFrames& keyFrames, std::optional<RegionView> view);

// The reference side: a robust search index of the whole picture and one of each view that a
// pass searches.
class RegionReference {
public:
    explicit RegionReference(const KeyFrames& keyFrames);
    const RobustReference& of(std::optional<RegionView> view) const;

private:
    RobustReference whole;
    RobustReference centre;
};

// A stretch found by one pass.
struct RegionMatch {
    SampleMatch match;
    std::size_t pass = 0;
};

// The stretches of all passes that stand: every stretch of the whole picture, then those of the
// other passes from the most confident down, each unless an accepted one already covers part of
// its query samples at nearly the same offset (the same copy seen through another view).
std::vector<RegionMatch> mergeRegionMatches(std::vector<RegionMatch> matches);

struct RegionComparison {
    Segments segments;
    std::vector<double> confidences;
    // As ComparisonResult::speeds.
    std::vector<double> speeds;
    // As ComparisonResult::queryBoxes.
    std::vector<cv::Rect2d> queryBoxes;
};

// Raises a clear error naming both sides unless both documents hold region hashes sampled at the
// same rate.
void requireRegionPair(const VideoSequenceData& reference, const VideoSequenceData& query);

// The region comparison of two analysed videos; `cancel` may be null.
RegionComparison compareRegions(const VideoSequenceData& reference, const RegionReference& index,
                                const VideoSequenceData& query, double sensitivity,
                                const std::atomic<bool>* cancel = nullptr);

}  // namespace tessaly
