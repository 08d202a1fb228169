/*
 * Writes the outcome of an archive search as plain text, JSON or CSV, with `writeSearchReport`
 * choosing the writer by format. Every segment end goes through a `SegmentEnd`, which carries the
 * frame, its presentation time in seconds, whether that side is timed, and the fps. `timeOf`,
 * `jsonTimeOf` and `rangeOf` then print the end by its seconds when the side is timed and by frame
 * and fps otherwise. Number, time and name formatting go to the shared `report*` helpers, so the
 * text matches what `compare` prints.
 */
#include "archive/SearchReport.h"

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace tessaly {

namespace {

std::string fixed(double value, int decimals) { return reportFixed(value, decimals); }

std::string frameRange(int start, int end, double fps) { return reportFrameRange(start, end, fps); }

// Gives JSON null when fps is not a positive finite number (zero, negative, NaN or infinite),
// because a frame cannot be timed without it. A usable fps gives the time as a string.
nlohmann::json jsonTime(int frame, double fps) {
    return std::isfinite(fps) && fps > 0.0 ? nlohmann::json(reportFrameTime(frame, fps)) : nlohmann::json(nullptr);
}

// One end of a segment on one side, with what it takes to time it as `compare` does: by the
// side's presentation times when it has them, by frame / fps otherwise.
struct SegmentEnd {
    // The frame number at this end of the segment.
    int frame;
    // The presentation time, read only when `timed` is set.
    double seconds;
    // Whether this side of the hit has presentation times.
    bool timed;
    // The fps used to time the frame when `timed` is false.
    double fps;
};

// Reference ends take the hit's `referenceTimed` and its own fps. Query ends take `queryTimed` and
// the query fps passed in, because the query's metadata lives in the report and not in the hit.
SegmentEnd startRefOf(const ArchiveHit& hit, const HitSegment& s) {
    return {s.startRef, s.startRefSeconds, hit.referenceTimed, hit.meta.fps};
}
SegmentEnd endRefOf(const ArchiveHit& hit, const HitSegment& s) {
    return {s.endRef, s.endRefSeconds, hit.referenceTimed, hit.meta.fps};
}
SegmentEnd startQueryOf(const ArchiveHit& hit, const HitSegment& s, double queryFps) {
    return {s.startQuery, s.startQuerySeconds, hit.queryTimed, queryFps};
}
SegmentEnd endQueryOf(const ArchiveHit& hit, const HitSegment& s, double queryFps) {
    return {s.endQuery, s.endQuerySeconds, hit.queryTimed, queryFps};
}

// A timed end prints its seconds. An untimed end prints its frame over its fps.
std::string timeOf(const SegmentEnd& end) {
    return end.timed ? reportSecondsTime(end.seconds) : reportFrameTime(end.frame, end.fps);
}

// A timed end always gives a string. An untimed end goes through `jsonTime`, which can give null.
nlohmann::json jsonTimeOf(const SegmentEnd& end) {
    return end.timed ? nlohmann::json(timeOf(end)) : jsonTime(end.frame, end.fps);
}

// Only `start.timed` is tested; both ends come from the same side of the same hit, so they share
// the flag. A timed pair prints the frames and then the times, e.g. "120-240 (t0-t1)".
std::string rangeOf(const SegmentEnd& start, const SegmentEnd& end) {
    if (!start.timed) return frameRange(start.frame, end.frame, start.fps);
    return std::to_string(start.frame) + "-" + std::to_string(end.frame) + " (" + timeOf(start) + "-" + timeOf(end) +
           ")";
}

// A name that is not valid UTF-8 keeps its exact bytes beside the readable form.
void addPathBytes(nlohmann::json& object, const std::string& path) {
    // An empty result leaves the key out, so a valid UTF-8 name adds nothing.
    const std::string bytes = reportNameBytes(path);
    if (!bytes.empty()) object["pathBytes"] = bytes;
}

// Commas and quotes inside a path keep the row's columns.
std::string csvField(const std::string& text) {
    // A field with no comma, quote or line break is written unchanged. Otherwise it is wrapped in
    // quotes and each inner quote is doubled: a,"b becomes "a,""b".
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// A segment's speed as `compare` shows it in text: nothing for a copy at its own speed.
std::string speedText(double speed) {
    // The printed text is compared, not the number, so any speed that prints as 1.00 counts as the
    // copy's own speed.
    const std::string shown = fixed(speed, 2);
    return shown == "1.00" ? std::string() : "  speed " + shown;
}

std::string summaryLine(const SearchReport& report) {
    const SearchStatistics& stats = report.outcome.statistics;
    const std::size_t hits = report.outcome.hits.size();
    // Hours are seconds / 3600 with one decimal, e.g. 9000 s gives "2.5".
    return std::to_string(hits) + (hits == 1 ? " reference matches " : " references match ") + report.query.path +
           " (" + std::to_string(stats.videosSearched) + " videos, " + fixed(stats.videoSecondsSearched / 3600.0, 1) +
           " hours searched) at sensitivity " + fixed(report.sensitivity, 2);
}

void writeText(std::ostream& out, const SearchReport& report) {
    const double queryFps = report.query.meta.fps;
    int rank = 0;
    // Ranks count from 1 in the order `outcome.hits` holds the hits.
    for (const ArchiveHit& hit : report.outcome.hits) {
        // `matchedShare` is a fraction shown as a percentage: 0.734 prints as "73.4".
        out << ++rank << ". " << hit.path << "  matched " << fixed(hit.matchedShare * 100.0, 1)
            << " % of the query  confidence " << fixed(hit.confidence, 2) << '\n';
        for (const HitSegment& s : hit.segments)
            out << "   reference " << rangeOf(startRefOf(hit, s), endRefOf(hit, s)) << "  query "
                << rangeOf(startQueryOf(hit, s, queryFps), endQueryOf(hit, s, queryFps)) << "  confidence "
                << fixed(s.confidence, 2) << speedText(s.speed) << '\n';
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
        for (const HitSegment& s : hit.segments) {
            reference["segments"].push_back({{"startRef", s.startRef},
                                             {"endRef", s.endRef},
                                             {"startQuery", s.startQuery},
                                             {"endQuery", s.endQuery},
                                             {"startRefTime", jsonTimeOf(startRefOf(hit, s))},
                                             {"endRefTime", jsonTimeOf(endRefOf(hit, s))},
                                             {"startQueryTime", jsonTimeOf(startQueryOf(hit, s, queryFps))},
                                             {"endQueryTime", jsonTimeOf(endQueryOf(hit, s, queryFps))},
                                             {"confidence", s.confidence}});
            // Only a copy at another speed carries one, so reports of the others stay as they were.
            if (!speedText(s.speed).empty()) reference["segments"].back()["speed"] = s.speed;
        }
        json["references"].push_back(reference);
    }
    const SearchStatistics& stats = report.outcome.statistics;
    // Seconds / 36 is hours times 100; rounding that and dividing by 100 keeps two decimals. For
    // example, 5000 s gives 138.89, which rounds to 139, which gives 1.39.
    json["searched"] = {{"videos", stats.videosSearched}, {"hours", std::round(stats.videoSecondsSearched / 36.0) / 100.0}};
    // Names that are not UTF-8 are written as `compare` writes them (see reportNameBytes).
    out << json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

void writeCsv(std::ostream& out, const SearchReport& report) {
    const double queryFps = report.query.meta.fps;
    // Twelve columns, with one row per segment. Unlike text and JSON, there is no summary.
    out << "rank,reference,matchedShare,startRef,endRef,startQuery,endQuery,startRefTime,endRefTime,startQueryTime,"
           "endQueryTime,confidence\n";
    int rank = 0;
    for (const ArchiveHit& hit : report.outcome.hits) {
        // The rank rises for every hit, even one with no segments and so no rows, so CSV ranks
        // match the text report.
        ++rank;
        for (const HitSegment& s : hit.segments)
            out << rank << ',' << csvField(hit.path) << ',' << fixed(hit.matchedShare, 4) << ',' << s.startRef << ','
                << s.endRef << ',' << s.startQuery << ',' << s.endQuery << ',' << timeOf(startRefOf(hit, s)) << ','
                << timeOf(endRefOf(hit, s)) << ',' << timeOf(startQueryOf(hit, s, queryFps)) << ','
                << timeOf(endQueryOf(hit, s, queryFps)) << ',' << fixed(s.confidence, 4) << '\n';
    }
}

}  // namespace

// A format other than the three cases writes nothing.
void writeSearchReport(std::ostream& out, const SearchReport& report, ReportFormat format) {
    switch (format) {
        case ReportFormat::Text: return writeText(out, report);
        case ReportFormat::Json: return writeJson(out, report);
        case ReportFormat::Csv: return writeCsv(out, report);
    }
}

}  // namespace tessaly
