/*
 * Connects the region method to the matching framework. makeRegionDataSource sets up analysis with
 * region hashes at the robust sampling rate and working width. buildReference wraps the reference
 * data in a RegionMethodReference that holds its search index. compare passes the reference, that
 * index and the query to compareRegions, then moves its segments, confidences, speeds and query
 * boxes into a ComparisonResult, reporting progress stages along the way. drawPicture reuses the
 * robust method's picture by first turning both documents into robust ones with wholePicturesOf.
 */
#include "methods/region/RegionMethod.h"

#include "methods/robust/RobustComparison.h"
#include "methods/robust/TimeSampledKeyFramesExtractor.h"
#include "methods/ComparisonPicture.h"
#include "methods/region/RegionHashDescriptor.h"

#include <utility>

namespace tessaly {

namespace {

// Calls the progress callback only when one is set, so callers may pass an empty one.
void report(const ComparisonProgress& progress, ComparisonStage stage) {
    if (progress) progress(stage);
}

// The whole pictures' hashes of a region document as a robust one, for the robust picture.
VideoSequenceData wholePicturesOf(const VideoSequenceData& data) {
    const KeyFrames regions = data.getKeyFrames();
    KeyFrames robust(FrameDescriptor::ROBUSTHASH);
    robust.setSamplingRate(regions.getSamplingRate());
    robust.setGaps(regions.getGaps());
    for (const cv::Ptr<KeyFrame>& keyFrame : regions) {
        // The static_cast takes each descriptor to be a region descriptor, which derives from
        // RobustHashDescriptor; drawPicture runs requireRegionPair on both documents before
        // calling this.
        const auto& hashes = static_cast<const RobustHashDescriptor&>(*keyFrame->getDescriptor());
        // Only the four robust parts are copied, so the view and inset hashes are dropped. Frame
        // number and segment are kept, so the drawn positions match the region document.
        robust.push_back(cv::makePtr<KeyFrame>(
            cv::makePtr<RobustHashDescriptor>(hashes.getWhole(), hashes.getReshaped(), hashes.getBetween(),
                                              hashes.getStructure()),
            keyFrame->getFrameNumber(), keyFrame->getSegment()));
    }
    // The metadata is carried over; the additional data is left empty.
    return VideoSequenceData(robust, data.getMeta(), VideoSequenceData::Additional());
}

}  // namespace

cv::Ptr<VideoSequenceDataSource> makeRegionDataSource() {
    // Registers the kind first, because the extractor below is looked up in the registry by its
    // REGIONHASH type.
    registerRegionHashKind();
    const cv::Ptr<VideoSequenceDataSource> source = cv::makePtr<VideoSequenceDataSource>();
    source->setFrameDescriptorExtractor(FrameDescriptorExtractor::getExtractor(FrameDescriptor::REGIONHASH));
    // Uses the robust sampling rate and grey working width, so the whole-picture hashes are made
    // the same way as the robust method's.
    source->setKeyFramesExtractor(cv::makePtr<TimeSampledKeyFramesExtractor>(ROBUST_SAMPLING_RATE));
    source->setGreyFramesOfWidth(ROBUST_WORKING_WIDTH);
    return source;
}

// The search index is built once from the reference key frames here and then reused by every
// compare call on this reference.
RegionMethodReference::RegionMethodReference(cv::Ptr<VideoSequenceData> data)
    : MethodReference(std::move(data)), searchIndex(this->data()->getKeyFrames()) {}

RegionMethod::RegionMethod()
    : MatchingMethod({"region", "Části obrazu",
                      "jako robustní metoda, navíc hledá kopii v polovině či čtvrtině obrazu (rozdělená obrazovka, "
                      "obraz v obraze) a vyříznutý zvětšený střed; u nalezených částí uvede jejich polohu.",
                      "the robust hashes also of each half and quarter of the query picture and of the reference's "
                      "centre; finds copies beside other footage (split screen, an inset filling a quarter) or "
                      "cut out of the middle, and gives their box in the query",
                      false}) {
    // Registers in the constructor as well, so region documents can be read through this method
    // even when no data source has been made.
    registerRegionHashKind();
}

// The descriptor type is ignored; the region data source is always returned.
cv::Ptr<VideoSequenceDataSource> RegionMethod::dataSource(int) const { return makeRegionDataSource(); }

bool RegionMethod::readsKind(const KeyFrames& keyFrames) const {
    return keyFrames.getType() == FrameDescriptor::REGIONHASH;
}

void RegionMethod::requirePair(const VideoSequenceData& reference, const VideoSequenceData& query) const {
    requireRegionPair(reference, query);
}

std::shared_ptr<const MethodReference> RegionMethod::buildReference(const cv::Ptr<VideoSequenceData>& reference) const {
    if (!reference) CV_Error(cv::Error::StsBadArg, "Sequence data of both videos is required.");
    // No query exists yet, so the reference is checked as both sides of the pair.
    requireRegionPair(*reference, *reference);
    return std::make_shared<RegionMethodReference>(reference);
}

ComparisonResult RegionMethod::compare(const MethodReference& reference, const cv::Ptr<VideoSequenceData>& query,
                                       const ComparisonSettings& settings, const std::atomic<bool>* cancel,
                                       const ComparisonProgress& progress) const {
    if (!query) CV_Error(cv::Error::StsBadArg, "Sequence data of both videos is required.");
    // The dynamic_cast refuses a reference built by another method, since only
    // RegionMethodReference carries the region index.
    const auto* region = dynamic_cast<const RegionMethodReference*>(&reference);
    if (!region) CV_Error(cv::Error::StsBadArg, "The reference was not built by the region method.");
    report(progress, ComparisonStage::ComparingKeyFrames);
    // The query sensitivity and the cancel flag are passed straight to the region search; the
    // stage reports before and after it bracket the whole search.
    RegionComparison comparison = compareRegions(*reference.data(), region->index(), *query, settings.sensitivity, cancel);
    report(progress, ComparisonStage::Aligning);
    ComparisonResult result;
    result.segments = std::move(comparison.segments);
    result.confidences = std::move(comparison.confidences);
    result.speeds = std::move(comparison.speeds);
    result.queryBoxes = std::move(comparison.queryBoxes);
    report(progress, ComparisonStage::Done);
    return result;
}

cv::Mat RegionMethod::drawPicture(const VideoSequenceData& reference, const VideoSequenceData& query,
                                  const ComparisonResult& result) const {
    requireRegionPair(reference, query);
    // The pair is checked first because wholePicturesOf casts every descriptor without checking
    // its kind.
    return drawRobustComparisonPicture(wholePicturesOf(reference), wholePicturesOf(query), result.segments);
}

}  // namespace tessaly
