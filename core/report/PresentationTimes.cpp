#include "report/PresentationTimes.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {

bool isUsableRate(double rate) { return std::isfinite(rate) && rate > 0.0; }

// Far below a millisecond, far above the rounding of k / rate.
constexpr double ROUNDING_SECONDS = 1e-9;

}  // namespace

double PresentationTimes::gapSecondsUpTo(int frame) const {
    double seconds = 0.0;
    for (const TimelineGap& gap : gaps)
        if (gap.frame <= frame) seconds += gap.seconds;
    return seconds;
}

// Between two sampled frames in proportion; before the first and after the last at the length of
// the frames nearest to them.
double PresentationTimes::timelineSecondsOf(int frame) const {
    const auto after = std::upper_bound(anchors.begin(), anchors.end(), frame,
                                        [](int f, const std::pair<int, double>& a) { return f < a.first; });
    if (after == anchors.begin()) return std::max(0.0, anchors.front().second - (anchors.front().first - frame) * frameSeconds);
    const auto& [fromFrame, fromSeconds] = *std::prev(after);
    if (after == anchors.end()) return fromSeconds + (frame - fromFrame) * frameSeconds;
    const auto& [toFrame, toSeconds] = *after;
    return fromSeconds + (toSeconds - fromSeconds) * double(frame - fromFrame) / double(toFrame - fromFrame);
}

double PresentationTimes::secondsOf(int frame) const { return timelineSecondsOf(frame) + gapSecondsUpTo(frame); }

std::shared_ptr<const PresentationTimes> presentationTimesOf(const VideoSequenceData& data) {
    const KeyFrames keyFrames = data.getKeyFrames();
    const double rate = keyFrames.getSamplingRate(), fps = data.getMeta().fps;
    if (!isUsableRate(rate) || !isUsableRate(fps) || keyFrames.empty()) return nullptr;
    auto times = std::make_shared<PresentationTimes>();
    times->gaps = keyFrames.getGaps();
    for (std::size_t k = 0; k < keyFrames.size(); ++k) {
        const int frame = keyFrames[k]->getFrameNumber();
        if (!times->anchors.empty() && frame <= times->anchors.back().first) {
            // A frame held over several samples starts at its first; frames out of order say nothing.
            if (frame < times->anchors.back().first) return nullptr;
            continue;
        }
        times->anchors.emplace_back(frame, double(k) / rate);
    }
    // Frames after the last sample last as long as those before it.
    const auto& anchors = times->anchors;
    times->frameSeconds = 1.0 / fps;
    if (anchors.size() >= 2) {
        const auto& last = anchors.back();
        const auto& before = anchors[anchors.size() - 2];
        times->frameSeconds = (last.second - before.second) / double(last.first - before.first);
    }
    // A steady rate puts each sampled frame within half a frame of its sample: frame / fps stays.
    const bool byRate = std::all_of(anchors.begin(), anchors.end(), [&](const std::pair<int, double>& a) {
        return std::fabs(a.first / fps - times->secondsOf(a.first)) <= 1.0 / fps + ROUNDING_SECONDS;
    });
    if (byRate) return nullptr;
    return times;
}

}  // namespace tessaly
