/*
 * Runs every pass of regionPasses over one pair and merges what they find. compareRegions first
 * checks the pair with requireRegionPair, then, for each pass, builds the query samples of that
 * pass's query view and matches them against the reference index for that pass's reference view.
 * Each match is tagged with its pass index, which later selects the view its query box comes from.
 * mergeRegionMatches drops repeats of one copy. It needs the whole-against-whole pass at index 0,
 * because it keeps every match of that pass. RegionReference builds only the whole and centre
 * indexes, so a pass may name no other reference view.
 */
#include "methods/region/RegionComparison.h"

#include "methods/MatchingMethod.h"
#include "methods/robust/RobustComparison.h"
#include "methods/robust/TimeSampledKeyFramesExtractor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tessaly {

namespace {

// Two stretches of one copy seen through two views lie on the same offset, give or take the
// half interval the matcher's diagonal allows on either side.
constexpr int SAME_COPY_OFFSET = 2;

bool overlapsInQuery(const SampleMatch& a, const SampleMatch& b) {
    // Both ranges are inclusive, so stretches sharing a single sample overlap: [3,7] and [7,9] do,
    // [3,6] and [7,9] do not.
    return a.queryStart <= b.queryEnd && b.queryStart <= a.queryEnd;
}

// The median of the inset boxes of the query samples a stretch matched on (the inset found in
// each frame wobbles by a pixel or two; a frame may miss it).
cv::Rect2d medianInsetShare(const KeyFrames& queryKeyFrames, const SampleMatch& m);

const RegionHashDescriptor& regionDescriptorOf(const cv::Ptr<KeyFrame>& keyFrame) {
    const cv::Ptr<FrameDescriptor> descriptor = keyFrame->getDescriptor();
    // The static_cast below is only sound because every other descriptor kind is rejected here.
    if (descriptor->getType() != FrameDescriptor::REGIONHASH)
        CV_Error(cv::Error::StsBadArg, "A region hash document holds a descriptor of type " +
                                           std::to_string(descriptor->getType()) + ".");
    return static_cast<const RegionHashDescriptor&>(*descriptor);
}

double median(std::vector<double> values) {
    // Works on its own copy, so reordering leaves the caller's values alone. For an even count it
    // takes the upper of the two middle values: {1,2,3,4} gives 3. Callers pass at least one
    // value.
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

cv::Rect2d medianInsetShare(const KeyFrames& queryKeyFrames, const SampleMatch& m) {
    std::vector<double> x, y, width, height;
    for (int i = m.queryStart; i <= m.queryEnd; ++i) {
        const cv::Rect2d& share = regionDescriptorOf(queryKeyFrames[static_cast<std::size_t>(i)]).getInsetShare();
        // Frames where no inset was found hold an empty share and are skipped. Each coordinate's
        // median is taken separately, so the result need not equal any one frame's box.
        if (share.empty()) continue;
        x.push_back(share.x);
        y.push_back(share.y);
        width.push_back(share.width);
        height.push_back(share.height);
    }
    // An empty rectangle when no sample of the stretch had an inset.
    if (x.empty()) return {};
    return {median(x), median(y), median(width), median(height)};
}

// Where the pass saw the copy, as shares of the query frame; empty for the whole picture.
cv::Rect2d queryBoxOf(const RegionPass& pass, const KeyFrames& queryKeyFrames, const SampleMatch& m) {
    if (!pass.queryView) return {};
    if (*pass.queryView == RegionView::Inset) return medianInsetShare(queryKeyFrames, m);
    return regionViewShare(*pass.queryView);
}

}  // namespace

const std::vector<RegionPass>& regionPasses() {
    // Built once on first call. The order is relied on: index 0 must be whole against whole, and
    // RegionMatch::pass indexes this list.
    static const std::vector<RegionPass> passes = {
        {std::nullopt, std::nullopt},
        {RegionView::LeftHalf, std::nullopt},
        {RegionView::RightHalf, std::nullopt},
        {RegionView::TopHalf, std::nullopt},
        {RegionView::BottomHalf, std::nullopt},
        {RegionView::TopLeft, std::nullopt},
        {RegionView::TopRight, std::nullopt},
        {RegionView::BottomLeft, std::nullopt},
        {RegionView::BottomRight, std::nullopt},
        {RegionView::Inset, std::nullopt},
        {std::nullopt, RegionView::Centre},
    };
    return passes;
}

std::vector<HashSample> regionSamplesOf(const KeyFrames& keyFrames, std::optional<RegionView> view) {
    std::vector<HashSample> samples;
    samples.reserve(keyFrames.size());
    for (const cv::Ptr<KeyFrame>& keyFrame : keyFrames) {
        const RegionHashDescriptor& hashes = regionDescriptorOf(keyFrame);
        if (!view) {
            // With no view, the sample carries the whole picture's four separate hashes.
            samples.push_back({hashes.getWhole(), hashes.getReshaped(), hashes.getBetween(), hashes.getStructure()});
            continue;
        }
        // A view has no other shape and no picture between samples: its one hash stands for all.
        const RegionViewHash& part =
            *view == RegionView::Inset ? hashes.getInset() : hashes.getViews()[static_cast<std::size_t>(*view)];
        samples.push_back({part.hash, part.hash, part.hash, part.structure});
    }
    return samples;
}

RegionReference::RegionReference(const KeyFrames& keyFrames)
    : whole(regionSamplesOf(keyFrames, std::nullopt)), centre(regionSamplesOf(keyFrames, RegionView::Centre)) {}

const RobustReference& RegionReference::of(std::optional<RegionView> view) const {
    if (!view) return whole;
    if (*view == RegionView::Centre) return centre;
    // Any other view, a half, a quarter or the inset, raises.
    CV_Error(cv::Error::StsBadArg, "The region reference searches its whole picture and its centre only.");
}

std::vector<RegionMatch> mergeRegionMatches(std::vector<RegionMatch> matches) {
    std::stable_sort(matches.begin(), matches.end(), [](const RegionMatch& a, const RegionMatch& b) {
        // Pass 0 sorts first and keeps its input order, since the comparator is false between two
        // of its matches. The rest follow by falling confidence, and the stable sort keeps ties in
        // input order.
        if ((a.pass == 0) != (b.pass == 0)) return a.pass == 0;
        return a.pass != 0 && a.match.confidence > b.match.confidence;
    });
    std::vector<RegionMatch> kept;
    for (const RegionMatch& candidate : matches) {
        // Pass 0 matches are never tested, so they are all kept. A later match is tested against
        // every kept one, pass 0 included. With overlapping query ranges, offsets 10 and 12 are
        // one copy and the later is dropped; offsets 10 and 13 are both kept.
        const bool seen = candidate.pass != 0 &&
                          std::any_of(kept.begin(), kept.end(), [&](const RegionMatch& accepted) {
                              return overlapsInQuery(accepted.match, candidate.match) &&
                                     std::abs(accepted.match.offset - candidate.match.offset) <= SAME_COPY_OFFSET;
                          });
        if (!seen) kept.push_back(candidate);
    }
    return kept;
}

void requireRegionPair(const VideoSequenceData& reference, const VideoSequenceData& query) {
    const KeyFrames ref = reference.getKeyFrames(), qry = query.getKeyFrames();
    const bool region = ref.getType() == FrameDescriptor::REGIONHASH && qry.getType() == FrameDescriptor::REGIONHASH;
    // The rates must be positive and exactly equal, compared as doubles with no tolerance.
    if (region && ref.getSamplingRate() > 0.0 && ref.getSamplingRate() == qry.getSamplingRate()) return;
    CV_Error(cv::Error::StsBadArg, "The region method compares region hash documents of one sampling rate; the "
                                   "reference holds " +
                                       describeKeyFrameKind(ref) + ", the query " + describeKeyFrameKind(qry) + ".");
}

RegionComparison compareRegions(const VideoSequenceData& reference, const RegionReference& index,
                                const VideoSequenceData& query, double sensitivity, const std::atomic<bool>* cancel) {
    requireRegionPair(reference, query);
    const KeyFrames refKeyFrames = reference.getKeyFrames(), queryKeyFrames = query.getKeyFrames();
    const VideoSequence::Meta refMeta = reference.getMeta(), queryMeta = query.getMeta();
    // The reference's rate, equal to the query's by the check above.
    const double rate = refKeyFrames.getSamplingRate();
    RobustMatcher matcher(sensitivity);
    matcher.setSamplingRate(rate);

    std::vector<RegionMatch> found;
    const std::vector<RegionPass>& passes = regionPasses();
    for (std::size_t p = 0; p < passes.size(); ++p) {
        // The query samples are rebuilt for each pass, because each pass reads a different view.
        const std::vector<HashSample> samples = regionSamplesOf(queryKeyFrames, passes[p].queryView);
        for (const SampleMatch& m : matcher.match(index.of(passes[p].referenceView), samples, cancel))
            found.push_back({m, p});
    }

    // Entry k of confidences, speeds and queryBoxes belongs to the k-th segment added.
    RegionComparison result{Segments(refMeta, queryMeta), {}, {}, {}};
    for (const RegionMatch& kept : mergeRegionMatches(std::move(found))) {
        const SampleMatch& m = kept.match;
        result.segments.add(segmentOfStretch(m, refKeyFrames, refMeta, queryKeyFrames, queryMeta));
        result.confidences.push_back(m.confidence);
        result.speeds.push_back(m.speed);
        // The stored pass index picks the view whose share becomes the box.
        result.queryBoxes.push_back(queryBoxOf(passes[kept.pass], queryKeyFrames, m));
    }
    return result;
}

}  // namespace tessaly
