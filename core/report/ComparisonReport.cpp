#include "report/ComparisonReport.h"

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace tessaly {

namespace {

const char* const UNKNOWN_TIME = "--:--:--.---";

bool hasUsableFps(double fps) {
    return std::isfinite(fps) && fps > 0.0;
}

nlohmann::json jsonTime(int frame, double fps) {
    return hasUsableFps(fps) ? nlohmann::json(reportFrameTime(frame, fps)) : nlohmann::json(nullptr);
}

std::string fixed(double value, int decimals) { return reportFixed(value, decimals); }

std::string frameRange(int start, int end, double fps) { return reportFrameRange(start, end, fps); }

// Only the robust method gives confidences, one per segment.
bool hasConfidences(const ComparisonReport& report) {
    return !report.confidences.empty() && report.confidences.size() == report.segments.size();
}

bool hasSpeeds(const ComparisonReport& report) {
    return !report.speeds.empty() && report.speeds.size() == report.segments.size();
}

// Speeds as text shows them; a copy at its own speed shows none.
std::string speedText(double speed) {
    const std::string shown = fixed(speed, 2);
    return shown == "1.00" ? std::string() : "  speed " + shown;
}

void writeText(std::ostream& out, const ComparisonReport& report) {
    const ReportVideo& ref = report.reference;
    const ReportVideo& query = report.query;
    const bool withConfidence = hasConfidences(report);
    for (size_t i = 0; i < report.segments.size(); ++i) {
        const Segment& s = *report.segments[i];
        out << "reference " << frameRange(s.getStartRef(), s.getEndRef(), ref.meta.fps) << "  query "
            << frameRange(s.getStartQuery(), s.getEndQuery(), query.meta.fps);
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
    for (const TimelineItem& item : report.items)
        out << timelineItemKindName(item.kind) << "  reference " << item.refStart << "-" << item.refEnd << " ("
            << fixed(item.refDuration, 3) << " s)  query " << item.queryStart << "-" << item.queryEnd << " ("
            << fixed(item.queryDuration, 3) << " s)\n";
}

nlohmann::json jsonVideo(const ReportVideo& video) {
    return {{"path", video.path}, {"fps", video.meta.fps}, {"length", video.meta.length}};
}

void writeJson(std::ostream& out, const ComparisonReport& report) {
    const double refFps = report.reference.meta.fps, queryFps = report.query.meta.fps;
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
                                    {"startRefTime", jsonTime(s->getStartRef(), refFps)},
                                    {"endRefTime", jsonTime(s->getEndRef(), refFps)},
                                    {"startQueryTime", jsonTime(s->getStartQuery(), queryFps)},
                                    {"endQueryTime", jsonTime(s->getEndQuery(), queryFps)}});
    if (report.confidences.size() == report.segments.size())
        for (size_t i = 0; i < report.confidences.size(); ++i)
            json["segments"][i]["confidence"] = report.confidences[i];
    if (hasSpeeds(report))
        for (size_t i = 0; i < report.speeds.size(); ++i) json["segments"][i]["speed"] = report.speeds[i];
    if (report.withItems) {
        json["items"] = nlohmann::json::array();
        for (const TimelineItem& item : report.items)
            json["items"].push_back({{"refStart", item.refStart},
                                     {"refEnd", item.refEnd},
                                     {"queryStart", item.queryStart},
                                     {"queryEnd", item.queryEnd},
                                     {"refDuration", item.refDuration},
                                     {"queryDuration", item.queryDuration},
                                     {"kind", timelineItemKindName(item.kind)}});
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
    const double refFps = report.reference.meta.fps, queryFps = report.query.meta.fps;
    const bool withConfidence = hasConfidences(report), withSpeed = hasSpeeds(report);
    out << "startRef,endRef,startQuery,endQuery,startRefTime,endRefTime,startQueryTime,endQueryTime"
        << (withConfidence ? ",confidence" : "") << (withSpeed ? ",speed\n" : "\n");
    for (size_t i = 0; i < report.segments.size(); ++i) {
        const Segment& s = *report.segments[i];
        out << s.getStartRef() << ',' << s.getEndRef() << ',' << s.getStartQuery() << ',' << s.getEndQuery() << ','
            << reportFrameTime(s.getStartRef(), refFps) << ',' << reportFrameTime(s.getEndRef(), refFps) << ','
            << reportFrameTime(s.getStartQuery(), queryFps) << ',' << reportFrameTime(s.getEndQuery(), queryFps);
        if (withConfidence) out << ',' << jsonNumber(report.confidences[i]);
        if (withSpeed) out << ',' << jsonNumber(report.speeds[i]);
        out << '\n';
    }
    if (!report.withItems) return;
    out << "\nkind,refStart,refEnd,queryStart,queryEnd,refDuration,queryDuration"
        << (withConfidence ? ",confidence\n" : "\n");
    for (const TimelineItem& item : report.items) {
        out << timelineItemKindName(item.kind) << ',' << item.refStart << ',' << item.refEnd << ','
            << item.queryStart << ',' << item.queryEnd << ',' << fixed(item.refDuration, 6) << ','
            << fixed(item.queryDuration, 6);
        if (withConfidence) out << ',' << itemConfidence(report, item);
        out << '\n';
    }
}

}  // namespace

bool reportFormatFromName(const std::string& name, ReportFormat& format) {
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

std::string reportFrameTime(int frame, double fps) {
    if (!hasUsableFps(fps)) return UNKNOWN_TIME;
    const double exact = static_cast<double>(frame) / fps * 1000.0;
    // A tiny frame rate (1e-300 in a hand-made document) puts the moment beyond any clock, and
    // beyond what a long long holds.
    if (!(exact < 1e15)) return UNKNOWN_TIME;
    const long long ms = std::llround(exact);
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                  ms % 1000);
    return text;
}

void writeComparisonReport(std::ostream& out, const ComparisonReport& report, ReportFormat format) {
    switch (format) {
        case ReportFormat::Json: writeJson(out, report); break;
        case ReportFormat::Csv: writeCsv(out, report); break;
        case ReportFormat::Text: writeText(out, report); break;
    }
}

}  // namespace tessaly
