#include "analysis/KeyFramesExtractor.h"

#include "util/Failure.h"

namespace tessaly {

namespace {

void stopIfRequested(const VideoSequence& sequence) {
    if (sequence.isStopRequested()) TESSALY_FAIL(cv::Error::StsError, FailureKind::AnalysisCancelled);
}

}  // namespace

KeyFramesExtractor::~KeyFramesExtractor() = default;

LinearKeyFramesExtractor::LinearKeyFramesExtractor(int frameStep) : frameStep(1) { setFrameStep(frameStep); }

void LinearKeyFramesExtractor::setFrameStep(int step) {
    if (step <= 0) CV_Error(cv::Error::StsBadArg, "Invalid frame step.");
    frameStep = step;
}

KeyFrames LinearKeyFramesExtractor::extract(cv::Ptr<VideoSequence> sequence) {
    CV_Assert(sequence != NULL);
    KeyFrames keyFrames(sequence->getFrameDescriptorExtractor()->getType());
    int segment = 0;
    for (;;) {
        stopIfRequested(*sequence);
        if (!sequence->next()) break;
        const int position = sequence->getPosition();
        if (position % frameStep != 0) continue;
        const cv::Ptr<FrameDescriptor> descriptor = sequence->getDescriptor();
        keyFrames.push_back(cv::makePtr<KeyFrame>(descriptor, position, segment));
        ++segment;
    }
    stopIfRequested(*sequence);
    // The last frame grabbed always closes the list, even when it already lies on the step.
    const int last = sequence->getPosition();
    if (last == KeyFrame::UNKNOWN) TESSALY_FAIL(cv::Error::StsError, FailureKind::VideoWithoutFrames);
    const cv::Mat lastFrame = sequence->getFrame();
    // A file cut short while it was read cannot give its last frame again; the keyframes then
    // end with the last one described, and the short read is reported as for any damage.
    if (lastFrame.empty() && !keyFrames.empty()) return keyFrames;
    const cv::Ptr<FrameDescriptor> descriptor = sequence->getFrameDescriptorExtractor()->extract(lastFrame);
    keyFrames.push_back(cv::makePtr<KeyFrame>(descriptor, last, segment));
    return keyFrames;
}

}  // namespace tessaly
