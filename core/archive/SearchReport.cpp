#include "archive/SearchReport.h"

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace tessaly {

namespace {

std::string fixed(double value, int decimals) { return reportFixed(value, decimals); }

std::string frameRange(int start, int end, double fps) { return reportFrameRange(start, end, fps); }

nlohmann::json jsonTime(int frame, double fps) {
    return std::isfinite(fps) && fps > 0.0 ? nlohmann::json(reportFrameTime(frame, fps)) : nlohmann::json(nullptr);
}

// A name that is not valid UTF-8 keeps its exact bytes beside the readable form.
void addPathBytes(nlohmann::json& object, const std::string& path) {
    const std::string bytes = reportNameBytes(path);
    if (!bytes.empty()) object["pathBytes"] = bytes;
}

// Commas and quotes inside a path keep the row's columns.
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string summaryLine(const SearchReport& report) {
    const SearchStatistics& stats = report.outcome.statistics;
    const std::size_t hits = report.outcome.hits.size();
    return std::to_string(hits) + (hits == 1 ? " reference matches " : " references match ") + report.query.path +
           " (" + std::to_string(stats.videosSearched) + " videos, " + fixed(stats.videoSecondsSearched / 3600.0, 1) +
           " hours searched) at sensitivity " + fixed(report.sensitivity, 2);
}

void writeText(std::ostream& out, const SearchReport& report) {
    const double queryFps = report.query.meta.fps;
    int rank = 0;
    for (const ArchiveHit& hit : report.outcome.hits) {
        out << ++rank << ". " << hit.path << "  matched " << fixed(hit.matchedShare * 100.0, 1)
            << " % of the query  confidence " << fixed(hit.confidence, 2) << '\n';
        for (const HitSegment& s : hit.segments)
            out << "   reference " << frameRange(s.startRef, s.endRef, hit.meta.fps) << "  query "
                << frameRange(s.startQuery, s.endQuery, queryFps) << "  confidence " << fixed(s.confidence, 2)
                << '\n';
    }
    out << summaryLine(report) << '\n';
}

void writeJson(std::ostream& out, const SearchReport& report) {
    const double queryFps = report.query.meta.fps;
    nlohmann::json json;
    json["query"] = {{"path", report.query.path}, {"fps", queryFps}, {"frames", report.query.meta.length}};
    addPathBytes(json["query"], report.query.path);
    json["sensitivity"] = report.sensitivity;
    json["references"] = nlohmann::json::array();
    for (const ArchiveHit& hit : report.outcome.hits) {
        nlohmann::json reference = {{"path", hit.path},
                                    {"fps", hit.meta.fps},
                                    {"frames", hit.meta.length},
                                    {"matchedShare", hit.matchedShare},
                                    {"confidence", hit.confidence},
                                    {"segments", nlohmann::json::array()}};
        addPathBytes(reference, hit.path);
        for (const HitSegment& s : hit.segments)
            reference["segments"].push_back({{"startRef", s.startRef},
                                             {"endRef", s.endRef},
                                             {"startQuery", s.startQuery},
                                             {"endQuery", s.endQuery},
                                             {"startRefTime", jsonTime(s.startRef, hit.meta.fps)},
                                             {"endRefTime", jsonTime(s.endRef, hit.meta.fps)},
                                             {"startQueryTime", jsonTime(s.startQuery, queryFps)},
                                             {"endQueryTime", jsonTime(s.endQuery, queryFps)},
                                             {"confidence", s.confidence}});
        json["references"].push_back(reference);
    }
    const SearchStatistics& stats = report.outcome.statistics;
    json["searched"] = {{"videos", stats.videosSearched}, {"hours", std::round(stats.videoSecondsSearched / 36.0) / 100.0}};
    // Names that are not UTF-8 are written as `compare` writes them (see reportNameBytes).
    out << json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

void writeCsv(std::ostream& out, const SearchReport& report) {
    const double queryFps = report.query.meta.fps;
    out << "rank,reference,matchedShare,startRef,endRef,startQuery,endQuery,startRefTime,endRefTime,startQueryTime,"
           "endQueryTime,confidence\n";
    int rank = 0;
    for (const ArchiveHit& hit : report.outcome.hits) {
        ++rank;
        for (const HitSegment& s : hit.segments)
            out << rank << ',' << csvField(hit.path) << ',' << fixed(hit.matchedShare, 4) << ',' << s.startRef << ','
                << s.endRef << ',' << s.startQuery << ',' << s.endQuery << ',' << reportFrameTime(s.startRef, hit.meta.fps)
                << ',' << reportFrameTime(s.endRef, hit.meta.fps) << ',' << reportFrameTime(s.startQuery, queryFps)
                << ',' << reportFrameTime(s.endQuery, queryFps) << ',' << fixed(s.confidence, 4) << '\n';
    }
}

}  // namespace

void writeSearchReport(std::ostream& out, const SearchReport& report, ReportFormat format) {
    switch (format) {
        case ReportFormat::Text: return writeText(out, report);
        case ReportFormat::Json: return writeJson(out, report);
        case ReportFormat::Csv: return writeCsv(out, report);
    }
}

}  // namespace tessaly
