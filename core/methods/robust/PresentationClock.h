#pragma once

#include "documents/KeyFrames.h"

#include <vector>

namespace tessaly {

// Places a video's frames on one continuous timeline from the stream's own timestamps, so that
// samples taken by time see what a player shows at that moment, whatever the frame rate does.
//
// A frame lasts until the next one's timestamp. Where the stamps cannot say (missing, or going
// back, as where two recordings were joined and the clock restarts), the frame lasts as long as
// the frames before it and the timeline carries on. A frame that would last longer than
// MAX_HELD_SECONDS (a clock that jumps hours ahead, or a picture held very long) lasts as long as
// the frames before it too, or one sample interval if that is longer: the rest is a gap that
// gets no samples and is recorded. So every
// sample stands on a frame that was decoded, and MAX_HELD_SECONDS of samples at most stand on
// any one frame: a video of few frames spread over days is a few samples, not millions.
class PresentationClock {
public:
    static constexpr double MAX_HELD_SECONDS = 10.0;

    // `fps` is the rate the container announces, for frames before any stamp tells their length;
    // a frame before a gap lasts at least one interval of `samplesPerSecond`.
    PresentationClock(double fps, double samplesPerSecond);

    struct Span {
        double start = 0.0;
        double end = 0.0;
    };
    // The span of the next frame, from its stamp and the next frame's (either may be NaN).
    Span place(int frameNumber, double stamp, double nextStamp);

    const std::vector<TimelineGap>& gaps() const { return foundGaps; }

private:
    double usualLength;
    double shortestHeld;
    double shift = 0.0;
    double end = 0.0;
    bool started = false;
    std::vector<TimelineGap> foundGaps;
};

}  // namespace tessaly
