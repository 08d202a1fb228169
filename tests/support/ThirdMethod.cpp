/*
 * Implements a minimal matching method. Its data source is the colour histogram one, it accepts
 * any pair of videos, and its reference only wraps the reference's data. compare reports a single
 * segment spanning the first to the last keyframe of each video with confidence 1, and drawPicture
 * returns a black image. registerThirdMethod adds one instance to the matching method registry,
 * once per process.
 */
#include "ThirdMethod.h"

namespace tessaly::test {

ThirdMethod::ThirdMethod()
    : MatchingMethod({NAME, DISPLAY_NAME, TOOL_TIP, "everything matches everything", false}) {}

cv::Ptr<VideoSequenceDataSource> ThirdMethod::dataSource(int) const {
    return makeDataSource(FrameDescriptor::COLHIST);
}

bool ThirdMethod::readsKind(const KeyFrames&) const { return false; }

// Accepts every pair: no check can fail here.
void ThirdMethod::requirePair(const VideoSequenceData&, const VideoSequenceData&) const {}

std::shared_ptr<const MethodReference> ThirdMethod::buildReference(const cv::Ptr<VideoSequenceData>& reference) const {
    return std::make_shared<MethodReference>(reference);
}

ComparisonResult ThirdMethod::compare(const MethodReference& reference, const cv::Ptr<VideoSequenceData>& query,
                                      const ComparisonSettings&, const std::atomic<bool>*,
                                      const ComparisonProgress& progress) const {
    // front() and back() need at least one keyframe in each video.
    const KeyFrames ref = reference.data()->getKeyFrames(), qry = query->getKeyFrames();
    ComparisonResult result;
    // The segment list carries both videos' metadata. The one segment added covers each whole
    // keyframe range.
    result.segments = Segments(reference.data()->getMeta(), query->getMeta());
    result.segments.add(cv::makePtr<Segment>(ref.front()->getFrameNumber(), ref.back()->getFrameNumber(),
                                             qry.front()->getFrameNumber(), qry.back()->getFrameNumber()));
    result.confidences = {1.0};
    if (progress) progress(ComparisonStage::Done);
    return result;
}

cv::Mat ThirdMethod::drawPicture(const VideoSequenceData& reference, const VideoSequenceData& query,
                                 const ComparisonResult&) const {
    // One row per reference keyframe and one column per query keyframe, all black.
    return cv::Mat(static_cast<int>(reference.getKeyFrames().size()), static_cast<int>(query.getKeyFrames().size()),
                   CV_8UC3, cv::Scalar::all(0));
}

void registerThirdMethod() {
    // A function-local static is initialised once, even under concurrent calls, so repeated calls
    // never add a second ThirdMethod.
    static const bool registered = [] {
        matchingMethods().add(std::make_unique<ThirdMethod>());
        return true;
    }();
    (void)registered;
}

}  // namespace tessaly::test
