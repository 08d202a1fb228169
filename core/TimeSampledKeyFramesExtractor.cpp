/*
 * Picks keyframes at a fixed rate in time: sample k falls on frame round(k * fps / rate). Every
 * frame is read, but only a frame that some sample falls on is described, and it yields one
 * keyframe per such sample. The robust-hash kind is described through a tracker that persists
 * across frames.
 */
#include "TimeSampledKeyFramesExtractor.h"

#include "ActivePicture.h"
#include "RobustHashDescriptor.h"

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
    // For example, 25 fps at 2 samples per second gives 12.5, so samples 0, 1 and 2 fall on frames
    // 0, 13 and 25.
    const double framesPerSample = usableFps(sequence->getMeta().fps) / rate;
    const bool trackBars = type == FrameDescriptor::ROBUSTHASH;
    ActivePictureTracker tracker;

    long long sample = 0;
    auto frameOfSample = [framesPerSample](long long k) { return std::llround(double(k) * framesPerSample); };
    for (;;) {
        stopIfRequested(*sequence);
        if (!sequence->next()) break;
        const int position = sequence->getPosition();
        // A frame before the next sample is skipped without being described.
        if (frameOfSample(sample) > position) continue;
        const cv::Ptr<FrameDescriptor> descriptor =
            trackBars ? cv::Ptr<FrameDescriptor>(describeRobustly(sequence->getFrame(), &tracker))
                      : sequence->getDescriptor();
        // At a frame rate below the sampling rate one frame stands for several moments.
        while (frameOfSample(sample) <= position) {
            // For example, at 10 fps and 25 samples per second, frame 0 takes samples 0 and 1, and
            // frame 1 takes samples 2 and 3.
            keyFrames.push_back(cv::makePtr<KeyFrame>(descriptor, position, static_cast<int>(sample)));
            ++sample;
        }
    }
    stopIfRequested(*sequence);
    // A sequence that never yielded a frame still reports its starting position.
    if (sequence->getPosition() == KeyFrame::UNKNOWN) CV_Error(cv::Error::StsError, "Video sequence contains no frames.");
    return keyFrames;
}

}  // namespace tessaly
