#pragma once

#include "methods/Segments.h"
#include "comparison/TimelineItems.h"
#include "methods/MatchingMethod.h"
#include "report/PresentationTimes.h"
#include "video/VideoSequence.h"

#include <memory>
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
    // When set, a video's times and item durations come from these instead of frame number /
    // frame rate (see presentationTimesOf); null: the reports are as they were.
    std::shared_ptr<const PresentationTimes> referenceTimes;
    std::shared_ptr<const PresentationTimes> queryTimes;
    // One per segment when the method follows copies at other speeds (robust): reference seconds
    // per query second. JSON adds "speed" to each segment, CSV a last column "speed" to the
    // segment table, text shows it at the end of a segment's line when it is not 1.00.
    std::vector<double> speeds;
    // One per segment when the method knows where in the query picture some copies sit: JSON
    // then adds "queryBox" (x, y, w, h in query pixels) to each segment whose rectangle is not
    // empty. Empty: the reports are as they were.
    std::vector<cv::Rect> queryBoxes{};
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
// HH:MM:SS.mmm of a moment `seconds` after the start, or "--:--:--.---" beyond any clock.
std::string reportSecondsTime(double seconds);
// A number with a fixed count of decimals, whatever the locale.
std::string reportFixed(double value, int decimals);

// File names are bytes, not always UTF-8. JSON reports write such a name with every byte that is
// not part of valid UTF-8 replaced by U+FFFD (readable, but lossy), and beside it "pathBytes":
// the name's bytes as lowercase hex, so that a program gets the exact name back. This gives
// that hex for a name that is not valid UTF-8, and an empty string for one that is.
std::string reportNameBytes(const std::string& name);

// The report of a comparison of two analysed videos, built in this one place for
// `tessaly-cli compare` and the window's saved results alike: each video's meta from the analysis
// compared and its presentation times where frame / fps would be wrong, the method's segments with
// all it gives for each of them (confidences, speeds), and with `withItems` the timeline items.
// The boxes a method gives as shares of the query picture, in the query video's pixels; none when
// the query is a document (it does not know its frame size) or the video's size cannot be read.
std::vector<cv::Rect> queryBoxesInPixels(const std::vector<cv::Rect2d>& shares, const std::string& queryPath);

ComparisonReport reportOfComparison(const std::string& referencePath, const VideoSequenceData& reference,
                                    const std::string& queryPath, const VideoSequenceData& query, double sensitivity,
                                    const ComparisonResult& result, bool withItems);

// Writes the whole report, each line ending in '\n'.
void writeComparisonReport(std::ostream& out, const ComparisonReport& report, ReportFormat format);

}  // namespace tessaly
