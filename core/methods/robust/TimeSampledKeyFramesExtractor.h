#pragma once

#include "analysis/KeyFramesExtractor.h"

namespace tessaly {

// Takes keyframes at a fixed rate of presentation time instead of every n-th frame, so that
// videos of different or varying frame rates are sampled at the same moments: sample k, at
// k / rate seconds of the video's timeline, is the frame shown nearest to that moment. The timeline
// follows the stream's own timestamps (see PresentationClock): a variable frame rate is sampled
// by time, a clock that restarts carries on, and a jump of hours is a gap without samples, which
// the keyframes record. Keyframe numbers stay frame numbers; the rate is recorded with the
// keyframes. A source that gives no timestamps is taken to run at its announced frame rate.
//
// Only the sampled frames are converted from the decoder's picture format, which is what
// decoding at full resolution spends most of its time on after the decoding itself. For the
// robust hash kind the bars are followed through the video (see ActivePictureTracker).
class TimeSampledKeyFramesExtractor : public KeyFramesExtractor {
public:
    explicit TimeSampledKeyFramesExtractor(double samplesPerSecond);

    double getRate() const { return rate; }
    KeyFrames extract(cv::Ptr<VideoSequence> sequence) override;

    // The frame rate assumed for a video that reports none usable.
    static constexpr double FALLBACK_FPS = 25.0;

private:
    double rate;
};

}  // namespace tessaly
