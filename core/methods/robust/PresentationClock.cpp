#include "methods/robust/PresentationClock.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {

// Frames of a video that announces no usable rate last this long until stamps tell otherwise.
constexpr double FALLBACK_FRAME_SECONDS = 1.0 / 25.0;

bool isUsableLength(double seconds) {
    return std::isfinite(seconds) && seconds > 0.0 && seconds <= PresentationClock::MAX_HELD_SECONDS;
}

}  // namespace

PresentationClock::PresentationClock(double fps, double samplesPerSecond)
    : usualLength(FALLBACK_FRAME_SECONDS), shortestHeld(1.0 / samplesPerSecond) {
    if (std::isfinite(fps) && fps > 0.0 && isUsableLength(1.0 / fps)) usualLength = 1.0 / fps;
}

PresentationClock::Span PresentationClock::place(int frameNumber, double stamp, double nextStamp) {
    // The timeline starts at the first frame, whatever its stamp.
    if (!started && std::isfinite(stamp)) shift = -stamp;
    started = true;
    const double start = end;
    const double length = nextStamp - stamp;
    if (std::isfinite(length) && length >= 0.0 && length <= MAX_HELD_SECONDS) {
        // Stamps in order: the timeline follows them exactly, without summing up rounding.
        end = nextStamp + shift;
        if (end < start) end = start;
        if (length > 0.0) usualLength = length;
    } else {
        if (std::isfinite(length) && length > MAX_HELD_SECONDS) {
            // Before a gap the picture stays long enough for a sample: a video of stills a
            // minute apart keeps every still.
            const double held = std::max(usualLength, shortestHeld);
            end = start + held;
            foundGaps.push_back({frameNumber + 1, length - held});
        } else {
            end = start + usualLength;
        }
        // The next frame starts where this one ends.
        if (std::isfinite(nextStamp)) shift = end - nextStamp;
    }
    return {start, end};
}

}  // namespace tessaly
