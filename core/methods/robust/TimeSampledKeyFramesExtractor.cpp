#include "methods/robust/TimeSampledKeyFramesExtractor.h"

#include "methods/robust/ActivePicture.h"
#include "methods/robust/RobustHashDescriptor.h"

#include <cmath>

namespace tessaly {

namespace {

void stopIfRequested(const VideoSequence& sequence) {
    if (sequence.isStopRequested()) CV_Error(cv::Error::StsError, "Video analysis was cancelled.");
}

double usableFps(double fps) { return std::isfinite(fps) && fps > 0.0 ? fps : TimeSampledKeyFramesExtractor::FALLBACK_FPS; }

}  // namespace

TimeSampledKeyFramesExtractor::TimeSampledKeyFramesExtractor(double samplesPerSecond) : rate(samplesPerSecond) {
    if (!(std::isfinite(rate) && rate > 0.0)) CV_Error(cv::Error::StsBadArg, "Invalid sampling rate.");
}

KeyFrames TimeSampledKeyFramesExtractor::extract(cv::Ptr<VideoSequence> sequence) {
    CV_Assert(sequence != NULL);
    const int type = sequence->getFrameDescriptorExtractor()->getType();
    KeyFrames keyFrames(type);
    keyFrames.setSamplingRate(rate);
    const double framesPerSample = usableFps(sequence->getMeta().fps) / rate;
    const bool trackBars = type == FrameDescriptor::ROBUSTHASH;
    ActivePictureTracker tracker;

    long long sample = 0;
    auto frameAt = [framesPerSample](double k) { return std::llround(k * framesPerSample); };
    // The robust hash also describes the picture half an interval after each sample; it waits
    // here until the walk reaches that frame.
    cv::Ptr<RobustHashDescriptor> waitingForBetween;
    long long betweenFrame = -1;
    for (;;) {
        stopIfRequested(*sequence);
        if (!sequence->next()) break;
        const int position = sequence->getPosition();
        const bool sampled = frameAt(double(sample)) <= position;
        const bool between = waitingForBetween && betweenFrame <= position;
        if (!sampled && !between) continue;
        if (!trackBars) {
            const cv::Ptr<FrameDescriptor> descriptor = sequence->getDescriptor();
            for (; frameAt(double(sample)) <= position; ++sample)
                keyFrames.push_back(cv::makePtr<KeyFrame>(descriptor, position, static_cast<int>(sample)));
            continue;
        }
        const cv::Mat frame = sequence->getFrame();
        if (between) {
            waitingForBetween->setBetween(hashActivePicture(frame, &tracker));
            waitingForBetween.release();
        }
        if (!sampled) continue;
        const cv::Ptr<RobustHashDescriptor> descriptor = describeRobustly(frame, &tracker);
        // At a frame rate below the sampling rate one frame stands for several moments.
        for (; frameAt(double(sample)) <= position; ++sample)
            keyFrames.push_back(cv::makePtr<KeyFrame>(descriptor, position, static_cast<int>(sample)));
        betweenFrame = frameAt(double(sample - 1) + 0.5);
        if (betweenFrame > position) waitingForBetween = descriptor;
    }
    stopIfRequested(*sequence);
    if (sequence->getPosition() == KeyFrame::UNKNOWN) CV_Error(cv::Error::StsError, "Video sequence contains no frames.");
    return keyFrames;
}

}  // namespace tessaly
