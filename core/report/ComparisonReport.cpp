/*
 * Turns the outcome of one comparison into a report and writes it as text, JSON or CSV.
 * `reportOfComparison` gathers the videos' meta, segments, optional timeline items, and the
 * per-segment confidences and speeds. It also gathers presentation times and query boxes converted
 * to pixels. The writers reach each side through `TimedVideo`: a side with presentation times
 * takes its times and durations from them, and otherwise from frame / fps. A per-segment list is
 * written only when its length equals the segment count. The public helpers format clock times,
 * ranges and fixed decimals, and expose the hex of file names that are not valid UTF-8.
 */
#include "report/ComparisonReport.h"

#include "analysis/VideoSequenceDataSource.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>
#include <opencv2/videoio.hpp>

namespace tessaly {

namespace {

// Compared by content in `reportFrameRange`, so every unknown time must be built from this
// constant.
const char* const UNKNOWN_TIME = "--:--:--.---";

bool hasUsableFps(double fps) {
    return std::isfinite(fps) && fps > 0.0;
}

nlohmann::json jsonTime(int frame, double fps) {
    // JSON gets null rather than the dash placeholder when the frame rate is unusable.
    return hasUsableFps(fps) ? nlohmann::json(reportFrameTime(frame, fps)) : nlohmann::json(nullptr);
}

std::string fixed(double value, int decimals) { return reportFixed(value, decimals); }

// One side of a report with the presentation times it may have.
struct TimedVideo {
    // Both fields are references into a report, so a `TimedVideo` must not outlive the report it
    // came from.
    const ReportVideo& video;
    const std::shared_ptr<const PresentationTimes>& times;
};

TimedVideo referenceOf(const ComparisonReport& report) { return {report.reference, report.referenceTimes}; }
TimedVideo queryOf(const ComparisonReport& report) { return {report.query, report.queryTimes}; }

// A frame's time in a video's report: from its presentation times when it has them.
std::string timeOf(const TimedVideo& side, int frame) {
    return side.times ? reportSecondsTime(side.times->secondsOf(frame)) : reportFrameTime(frame, side.video.meta.fps);
}

nlohmann::json jsonTimeOf(const TimedVideo& side, int frame) {
    return side.times ? nlohmann::json(timeOf(side, frame)) : jsonTime(frame, side.video.meta.fps);
}

std::string rangeOf(const TimedVideo& side, int start, int end) {
    if (!side.times) return reportFrameRange(start, end, side.video.meta.fps);
    // With presentation times the frame numbers stay, but the times come from the stamps, e.g.
    // "120-240 (00:00:05.012-00:00:10.020)".
    return std::to_string(start) + "-" + std::to_string(end) + " (" + timeOf(side, start) + "-" + timeOf(side, end) + ")";
}

// How long an item's frames last in a video with presentation times: from its first frame's
// start to the start of the frame after its last.
double durationOf(const TimedVideo& side, int start, int end, double byRate) {
    if (!side.times) return byRate;
    // The end is exclusive of the next frame's start: an item of frames 10 to 19 lasts from the
    // start of 10 to the start of 20.
    return side.times->secondsOf(end + 1) - side.times->secondsOf(start);
}

TimelineItem timedItem(const ComparisonReport& report, TimelineItem item) {
    item.refDuration = durationOf(referenceOf(report), item.refStart, item.refEnd, item.refDuration);
    item.queryDuration = durationOf(queryOf(report), item.queryStart, item.queryEnd, item.queryDuration);
    return item;
}

// Only the robust method gives confidences, one per segment.
bool hasConfidences(const ComparisonReport& report) {
    // A list whose length differs from the segments' is treated as absent, which keeps
    // `confidences[i]` in range for each segment index.
    return !report.confidences.empty() && report.confidences.size() == report.segments.size();
}

bool hasSpeeds(const ComparisonReport& report) {
    return !report.speeds.empty() && report.speeds.size() == report.segments.size();
}

// Speeds as text shows them; a copy at its own speed shows none.
std::string speedText(double speed) {
    const std::string shown = fixed(speed, 2);
    // The test is on the rounded text, so 1.004 prints "1.00" and is hidden, while 1.006 prints
    // "1.01" and is shown.
    return shown == "1.00" ? std::string() : "  speed " + shown;
}

void writeText(std::ostream& out, const ComparisonReport& report) {
    const ReportVideo& ref = report.reference;
    const ReportVideo& query = report.query;
    const bool withConfidence = hasConfidences(report);
    for (size_t i = 0; i < report.segments.size(); ++i) {
        const Segment& s = *report.segments[i];
        out << "reference " << rangeOf(referenceOf(report), s.getStartRef(), s.getEndRef()) << "  query "
            << rangeOf(queryOf(report), s.getStartQuery(), s.getEndQuery());
        if (withConfidence) out << "  confidence " << fixed(report.confidences[i], 2);
        if (hasSpeeds(report)) out << speedText(report.speeds[i]);
        out << '\n';
    }
    const size_t count = report.segments.size();
    out << count << (count == 1 ? " matched segment" : " matched segments") << " between " << ref.path << " ("
        << ref.meta.length << " frames) and " << query.path << " (" << query.meta.length
        << " frames) at sensitivity " << fixed(report.sensitivity, 2) << '\n';
    if (!report.withItems) return;
    out << "timeline items:\n";
    for (const TimelineItem& untimed : report.items) {
        // Items carry durations by frame rate; with presentation times they are replaced here,
        // before printing.
        const TimelineItem item = timedItem(report, untimed);
        out << timelineItemKindName(item.kind) << "  reference " << item.refStart << "-" << item.refEnd << " ("
            << fixed(item.refDuration, 3) << " s)  query " << item.queryStart << "-" << item.queryEnd << " ("
            << fixed(item.queryDuration, 3) << " s)\n";
    }
}

nlohmann::json jsonVideo(const ReportVideo& video) {
    nlohmann::json json = {{"path", video.path}, {"fps", video.meta.fps}, {"length", video.meta.length}};
    const std::string bytes = reportNameBytes(video.path);
    // The key appears only for names that are not valid UTF-8.
    if (!bytes.empty()) json["pathBytes"] = bytes;
    return json;
}

void writeJson(std::ostream& out, const ComparisonReport& report) {
    nlohmann::json json;
    json["reference"] = jsonVideo(report.reference);
    json["query"] = jsonVideo(report.query);
    json["sensitivity"] = report.sensitivity;
    json["segments"] = nlohmann::json::array();
    for (const cv::Ptr<Segment>& s : report.segments)
        json["segments"].push_back({{"startRef", s->getStartRef()},
                                    {"endRef", s->getEndRef()},
                                    {"startQuery", s->getStartQuery()},
                                    {"endQuery", s->getEndQuery()},
                                    {"startRefTime", jsonTimeOf(referenceOf(report), s->getStartRef())},
                                    {"endRefTime", jsonTimeOf(referenceOf(report), s->getEndRef())},
                                    {"startQueryTime", jsonTimeOf(queryOf(report), s->getStartQuery())},
                                    {"endQueryTime", jsonTimeOf(queryOf(report), s->getEndQuery())}});
    // Unlike text, this needs only equal sizes; when both are empty the loop writes nothing.
    if (report.confidences.size() == report.segments.size())
        for (size_t i = 0; i < report.confidences.size(); ++i)
            json["segments"][i]["confidence"] = report.confidences[i];
    if (hasSpeeds(report))
        for (size_t i = 0; i < report.speeds.size(); ++i) json["segments"][i]["speed"] = report.speeds[i];
    if (report.queryBoxes.size() == report.segments.size())
        for (size_t i = 0; i < report.queryBoxes.size(); ++i) {
            const cv::Rect& box = report.queryBoxes[i];
            // Segments whose position in the query is unknown get no "queryBox" key.
            if (!box.empty())
                json["segments"][i]["queryBox"] = {{"x", box.x}, {"y", box.y}, {"w", box.width}, {"h", box.height}};
        }
    if (report.withItems) {
        json["items"] = nlohmann::json::array();
        for (const TimelineItem& untimed : report.items) {
            const TimelineItem item = timedItem(report, untimed);
            json["items"].push_back({{"refStart", item.refStart},
                                     {"refEnd", item.refEnd},
                                     {"queryStart", item.queryStart},
                                     {"queryEnd", item.queryEnd},
                                     {"refDuration", item.refDuration},
                                     {"queryDuration", item.queryDuration},
                                     {"kind", timelineItemKindName(item.kind)}});
        }
    }
    // Names are bytes of the file system, not always UTF-8: what is not is replaced, not refused.
    out << json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

// Confidences as JSON writes them, so that both reports carry the same figures.
std::string jsonNumber(double value) {
    return nlohmann::json(value).dump();
}

// The confidence of the segment with exactly the item's frames (MATCH items copy them), or
// nothing: gaps have none.
std::string itemConfidence(const ComparisonReport& report, const TimelineItem& item) {
    // Linear search; if two segments share all four bounds, the first one's confidence is given.
    // It is called only when confidences match the segments, so the index is valid.
    if (item.kind != TimelineItem::MATCH) return {};
    for (size_t i = 0; i < report.segments.size(); ++i) {
        const Segment& s = *report.segments[i];
        if (s.getStartRef() == item.refStart && s.getEndRef() == item.refEnd &&
            s.getStartQuery() == item.queryStart && s.getEndQuery() == item.queryEnd)
            return jsonNumber(report.confidences[i]);
    }
    return {};
}

void writeCsv(std::ostream& out, const ComparisonReport& report) {
    const bool withConfidence = hasConfidences(report), withSpeed = hasSpeeds(report);
    out << "startRef,endRef,startQuery,endQuery,startRefTime,endRefTime,startQueryTime,endQueryTime"
        << (withConfidence ? ",confidence" : "") << (withSpeed ? ",speed\n" : "\n");
    for (size_t i = 0; i < report.segments.size(); ++i) {
        const Segment& s = *report.segments[i];
        out << s.getStartRef() << ',' << s.getEndRef() << ',' << s.getStartQuery() << ',' << s.getEndQuery() << ','
            << timeOf(referenceOf(report), s.getStartRef()) << ',' << timeOf(referenceOf(report), s.getEndRef()) << ','
            << timeOf(queryOf(report), s.getStartQuery()) << ',' << timeOf(queryOf(report), s.getEndQuery());
        if (withConfidence) out << ',' << jsonNumber(report.confidences[i]);
        if (withSpeed) out << ',' << jsonNumber(report.speeds[i]);
        out << '\n';
    }
    if (!report.withItems) return;
    out << "\nkind,refStart,refEnd,queryStart,queryEnd,refDuration,queryDuration"
        << (withConfidence ? ",confidence\n" : "\n");
    for (const TimelineItem& untimed : report.items) {
        const TimelineItem item = timedItem(report, untimed);
        out << timelineItemKindName(item.kind) << ',' << item.refStart << ',' << item.refEnd << ','
            << item.queryStart << ',' << item.queryEnd << ',' << fixed(item.refDuration, 6) << ','
            << fixed(item.queryDuration, 6);
        if (withConfidence) out << ',' << itemConfidence(report, item);
        out << '\n';
    }
}

}  // namespace

namespace {

// Length of the UTF-8 sequence at `i` (1 to 4), or 0 where the bytes are no valid sequence
// (RFC 3629: no overlong forms, no surrogates, nothing past U+10FFFF).
std::size_t utf8SequenceAt(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    // ASCII bytes are one-byte sequences.
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    // 0xC0 and 0xC1 would only start overlong two-byte forms, so two-byte leads begin at 0xC2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After 0xE0 a second byte below 0xA0 would be an overlong form; after 0xED one above 0x9F
        // would be a surrogate.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one above 0x8F would
        // pass U+10FFFF.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the string is invalid.
    if (i + length > text.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return length;
}

}  // namespace

std::string reportNameBytes(const std::string& name) {
    bool valid = true;
    // Jumps over each whole sequence and stops at the first invalid one, since one is enough to
    // need the hex.
    for (std::size_t i = 0; i < name.size() && valid;) {
        const std::size_t length = utf8SequenceAt(name, i);
        valid = length > 0;
        i += length;
    }
    if (valid) return {};
    static const char* const DIGITS = "0123456789abcdef";
    std::string hex;
    // Every byte is written, valid or not, high nibble first: "a" (0x61) gives "61".
    for (const unsigned char c : name) {
        hex += DIGITS[c >> 4];
        hex += DIGITS[c & 15];
    }
    return hex;
}

bool reportFormatFromName(const std::string& name, ReportFormat& format) {
    // `format` is written only on a recognised name and left unchanged on false.
    if (name == "text")
        format = ReportFormat::Text;
    else if (name == "json")
        format = ReportFormat::Json;
    else if (name == "csv")
        format = ReportFormat::Csv;
    else
        return false;
    return true;
}

std::string reportFixed(double value, int decimals) {
    char text[64];
    // `decimals` sets the precision, e.g. reportFixed(2.0 / 3, 2) gives "0.67".
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string reportFrameRange(int start, int end, double fps) {
    const std::string frames = std::to_string(start) + "-" + std::to_string(end);
    const std::string startTime = reportFrameTime(start, fps), endTime = reportFrameTime(end, fps);
    // Unknown times joined by the dash would read as one run of dashes.
    if (startTime == UNKNOWN_TIME || endTime == UNKNOWN_TIME) return frames + " (time unknown)";
    return frames + " (" + startTime + "-" + endTime + ")";
}

namespace {

std::string clockText(double exactMilliseconds) {
    // A tiny frame rate (1e-300 in a hand-made document) puts the moment beyond any clock, and
    // beyond what a long long holds.
    if (!(exactMilliseconds < 1e15)) return UNKNOWN_TIME;
    const long long ms = std::llround(exactMilliseconds);
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                  ms % 1000);
    return text;
}

}  // namespace

std::string reportFrameTime(int frame, double fps) {
    if (!hasUsableFps(fps)) return UNKNOWN_TIME;
    // Frame 120 at 25 fps: 120 / 25 × 1000 = 4800 ms, shown as "00:00:04.800".
    return clockText(static_cast<double>(frame) / fps * 1000.0);
}

std::string reportSecondsTime(double seconds) {
    // The negated test rejects negative moments and NaN alike.
    if (!(seconds >= 0.0)) return UNKNOWN_TIME;
    return clockText(seconds * 1000.0);
}

// The boxes a method gives as shares of the query picture, in the query video's pixels; none when
// the query is a document (it does not know its frame size) or the video's size cannot be read.
std::vector<cv::Rect> queryBoxesInPixels(const std::vector<cv::Rect2d>& shares, const std::string& query) {
    // The video file is opened only when some box is non-empty, so most reports never touch the
    // query file.
    const bool anyBox = std::any_of(shares.begin(), shares.end(), [](const cv::Rect2d& box) { return !box.empty(); });
    if (!anyBox || isDataFileName(query)) return {};
    cv::VideoCapture video(query);
    const double width = video.get(cv::CAP_PROP_FRAME_WIDTH), height = video.get(cv::CAP_PROP_FRAME_HEIGHT);
    if (!(width > 0.0 && height > 0.0)) return {};
    std::vector<cv::Rect> boxes;
    // Every share is converted, empty ones too, so the boxes stay index-aligned with the segments.
    // For example, x 0.25 of a 1920-wide picture becomes 480.
    for (const cv::Rect2d& share : shares)
        boxes.push_back(cv::Rect(cvRound(share.x * width), cvRound(share.y * height), cvRound(share.width * width),
                                 cvRound(share.height * height)));
    return boxes;
}

ComparisonReport reportOfComparison(const std::string& referencePath, const VideoSequenceData& reference,
                                    const std::string& queryPath, const VideoSequenceData& query, double sensitivity,
                                    const ComparisonResult& result, bool withItems) {
    ComparisonReport report;
    report.reference = {referencePath, reference.getMeta()};
    report.query = {queryPath, query.getMeta()};
    report.sensitivity = sensitivity;
    report.segments = result.segments;
    report.withItems = withItems;
    // Items are built from the segments only when asked for; otherwise `items` stays empty.
    if (withItems) report.items = buildTimelineItems(result.segments);
    report.confidences = result.confidences;
    // Time-sampled documents know when their frames are shown where frame / fps would be wrong.
    report.referenceTimes = presentationTimesOf(reference);
    report.queryTimes = presentationTimesOf(query);
    report.speeds = result.speeds;
    report.queryBoxes = queryBoxesInPixels(result.queryBoxes, queryPath);
    return report;
}

void writeComparisonReport(std::ostream& out, const ComparisonReport& report, ReportFormat format) {
    switch (format) {
        case ReportFormat::Json: writeJson(out, report); break;
        case ReportFormat::Csv: writeCsv(out, report); break;
        case ReportFormat::Text: writeText(out, report); break;
    }
}

}  // namespace tessaly
