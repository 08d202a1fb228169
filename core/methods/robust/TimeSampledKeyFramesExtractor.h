#pragma once

#include "analysis/KeyFramesExtractor.h"

namespace tessaly {

// Takes keyframes at a fixed rate of presentation time instead of every n-th frame, so that
// videos of different frame rates are sampled at the same moments: sample k, at k / rate
// seconds, is the frame shown nearest to that moment (frame round(k * fps / rate)).
// Keyframe numbers stay frame numbers; the rate is recorded with the keyframes.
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
