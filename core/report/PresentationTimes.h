#pragma once

#include "documents/VideoSequenceData.h"

#include <memory>
#include <utility>
#include <vector>

namespace tessaly {

// When a time-sampled video's frames are shown, in seconds from its first frame, as its samples
// tell: sample k stands on the frame shown nearest to k / rate seconds of the video's timeline,
// and the document's gaps add the time the timeline left out. Frames between samples are placed
// in proportion. Reports give these times where frame number / frame rate would be wrong: a
// variable frame rate, a clock that jumps.
class PresentationTimes {
public:
    // Seconds from the first frame at which `frame` is shown.
    double secondsOf(int frame) const;

private:
    friend std::shared_ptr<const PresentationTimes> presentationTimesOf(const VideoSequenceData& data);

    double timelineSecondsOf(int frame) const;
    double gapSecondsUpTo(int frame) const;

    // The first sample of each frame sampled, by frame: its moment on the timeline.
    std::vector<std::pair<int, double>> anchors;
    std::vector<TimelineGap> gaps;
    double frameSeconds = 0.0;
};

// The presentation times of a time-sampled document, or null when frame number / frame rate
// gives them to within a frame (a steady rate, and every document taken by frame count): reports
// then give the times they always gave.
std::shared_ptr<const PresentationTimes> presentationTimesOf(const VideoSequenceData& data);

}  // namespace tessaly
