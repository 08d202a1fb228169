#pragma once

#include "comparison/Segments.h"
#include "comparison/TimelineItems.h"
#include "video/VideoSequence.h"

#include <ostream>
#include <string>
#include <vector>

namespace tessaly {

// One side of a comparison as a report names it.
struct ReportVideo {
    std::string path;
    VideoSequence::Meta meta;
};

// What a report of one comparison shows: the two videos, the sensitivity the comparison ran
// at, the matched segments and, when `withItems` is set, the timeline items.
struct ComparisonReport {
    ReportVideo reference;
    ReportVideo query;
    double sensitivity = 0.0;
    Segments segments;
    bool withItems = false;
    std::vector<TimelineItem> items;
    // One per segment when the method gives them (robust); JSON then adds "confidence" to each
    // segment and text ends each segment's line with it. Empty: the reports are as they were.
    std::vector<double> confidences;
    // One per segment when the method follows copies at other speeds (robust): reference seconds
    // per query second. JSON adds "speed" to each segment, CSV a last column "speed" to the
    // segment table, text shows it at the end of a segment's line when it is not 1.00.
    std::vector<double> speeds;
};

enum class ReportFormat {
    // A line per segment, a summary line, then with items a line per item.
    Text,
    // One object, keys sorted, indented by two spaces.
    Json,
    // A table of segments; with items a second table after an empty line.
    Csv,
};

// The format called "text", "json" or "csv"; false for any other name.
bool reportFormatFromName(const std::string& name, ReportFormat& format);

// HH:MM:SS.mmm of the moment frame `frame` is shown at `fps` frames a second, or
// "--:--:--.---" when the frame rate is unusable or the moment lies beyond any clock.
std::string reportFrameTime(int frame, double fps);
// "120-240 (00:00:04.800-00:00:09.600)": a frame range with its times, as text reports show it.
std::string reportFrameRange(int start, int end, double fps);
// A number with a fixed count of decimals, whatever the locale.
std::string reportFixed(double value, int decimals);

// Writes the whole report, each line ending in '\n'.
void writeComparisonReport(std::ostream& out, const ComparisonReport& report, ReportFormat format);

}  // namespace tessaly
