#pragma once

#include "methods/Segments.h"

#include <vector>

namespace tessaly {

// One stretch of the common time axis: a match, or a gap between matches.
struct TimelineItem {
    enum Kind { GAP_QUERY = 0, GAP_REF = 1, GAP_BOTH = 2, MATCH = 3 };

    int refStart = 0;
    int refEnd = 0;
    int queryStart = 0;
    int queryEnd = 0;
    double refDuration = 0.0;
    double queryDuration = 0.0;
    int kind = GAP_BOTH;
};

// "GAP_QUERY", "GAP_REF", "GAP_BOTH" or "MATCH".
const char* timelineItemKindName(int kind);

// Gaps and matches in time order, ending with the gap up to the last frame of each video.
std::vector<TimelineItem> buildTimelineItems(Segments segments);

}  // namespace tessaly
