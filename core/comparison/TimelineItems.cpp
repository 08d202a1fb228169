#include "comparison/TimelineItems.h"

#include "util/Failure.h"

#include <cmath>
#include <cstdint>

namespace tessaly {

namespace {

// A container that reports no usable frame rate would turn every duration into an infinity or
// a NaN and the whole bar into nonsense; such videos are timed as if they ran at 25 fps.
constexpr double FALLBACK_FPS = 25.0;

double usableFps(double fps) {
    return (std::isfinite(fps) && fps > 0.0) ? fps : FALLBACK_FPS;
}

// Frame numbers come from documents and may lie anywhere in the range of int: their
// differences are taken in 64 bits.
double durationOf(int first, int last, double fps) {
    return static_cast<double>(std::int64_t{last} - first + 1) / fps;
}

bool spansFrames(int first, int last) { return std::int64_t{last} - first > 0; }

int gapKind(double refDuration, double queryDuration) {
    const double ratio = refDuration > queryDuration ? queryDuration / refDuration
                                                     : refDuration / queryDuration;
    if (ratio > 0.5) return TimelineItem::GAP_BOTH;
    return refDuration > queryDuration ? TimelineItem::GAP_REF : TimelineItem::GAP_QUERY;
}

// The unmatched frames between `position` and the next match starting at `nextStart`. Fewer
// than two frames collapse onto the match's first frame, so the other side alone decides
// whether a gap item appears.
// `position` may lie one past INT_MAX; a gap then collapses, as nothing can start after it.
void gapRange(std::int64_t position, int nextStart, int& start, int& end) {
    const std::int64_t last = std::int64_t{nextStart} - 1;
    if (last < position) {
        start = end = nextStart;
        return;
    }
    start = static_cast<int>(position);
    end = static_cast<int>(last);
}

void requireLength(const VideoSequence::Meta& meta, const char* which) {
    if (meta.length >= 0) return;
    TESSALY_FAIL(cv::Error::StsOutOfRange, FailureKind::VideoLengthNegative,
                 {{"side", which}, {"length", std::to_string(meta.length)}});
}

}  // namespace

const char* timelineItemKindName(int kind) {
    switch (kind) {
    case TimelineItem::GAP_QUERY: return "GAP_QUERY";
    case TimelineItem::GAP_REF: return "GAP_REF";
    case TimelineItem::GAP_BOTH: return "GAP_BOTH";
    case TimelineItem::MATCH: return "MATCH";
    default: return "UNKNOWN";
    }
}

std::vector<TimelineItem> buildTimelineItems(Segments segments) {
    segments.sort();
    const VideoSequence::Meta refMeta = segments.getRefMeta();
    const VideoSequence::Meta queryMeta = segments.getQueryMeta();
    requireLength(refMeta, "reference");
    requireLength(queryMeta, "query");
    // The closing segment makes the loop emit the gap up to the last frame of each video.
    segments.add(cv::makePtr<Segment>(refMeta.length, refMeta.length,
                                      queryMeta.length, queryMeta.length));
    const double refFps = usableFps(refMeta.fps);
    const double queryFps = usableFps(queryMeta.fps);

    std::vector<TimelineItem> items;
    std::int64_t refPos = 0, queryPos = 0;
    for (size_t i = 0; i < segments.size(); ++i) {
        const Segment& segment = *segments[i];
        TimelineItem gap;
        gapRange(refPos, segment.getStartRef(), gap.refStart, gap.refEnd);
        gapRange(queryPos, segment.getStartQuery(), gap.queryStart, gap.queryEnd);
        if (spansFrames(gap.refStart, gap.refEnd) || spansFrames(gap.queryStart, gap.queryEnd)) {
            gap.refDuration = durationOf(gap.refStart, gap.refEnd, refFps);
            gap.queryDuration = durationOf(gap.queryStart, gap.queryEnd, queryFps);
            gap.kind = gapKind(gap.refDuration, gap.queryDuration);
            items.push_back(gap);
        }

        const bool closing = i + 1 == segments.size();
        if (!closing) {
            TimelineItem match;
            match.refStart = segment.getStartRef();
            match.refEnd = segment.getEndRef();
            match.queryStart = segment.getStartQuery();
            match.queryEnd = segment.getEndQuery();
            match.refDuration = durationOf(match.refStart, match.refEnd, refFps);
            match.queryDuration = durationOf(match.queryStart, match.queryEnd, queryFps);
            match.kind = TimelineItem::MATCH;
            items.push_back(match);
        }
        refPos = std::int64_t{segment.getEndRef()} + 1;
        queryPos = std::int64_t{segment.getEndQuery()} + 1;
    }
    return items;
}

}  // namespace tessaly
