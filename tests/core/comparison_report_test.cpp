// The comparison report in its three formats, on a hand-made comparison whose query has no
// usable frame rate, so that known and unknown times both show.
#include "report/ComparisonReport.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace tessaly;

// One match of 250 frames: reference 100-349 at 25 fps and query 0-249 at fps 0, so known and
// unknown times both appear; withItems decides whether the timeline items are written.
ComparisonReport handMadeReport(bool withItems) {
    ComparisonReport report;
    report.reference = {"ref.avi", {}};
    report.reference.meta.fps = 25.0;
    report.reference.meta.length = 1000;
    report.query = {"q.avi", {}};
    report.query.meta.fps = 0.0;
    report.query.meta.length = 500;
    report.sensitivity = 0.5;
    // Built after the metas are filled in, so the segments get the final frame rates and lengths.
    report.segments = Segments(report.reference.meta, report.query.meta);
    report.segments.add(cv::makePtr<Segment>(100, 349, 0, 249));
    report.withItems = withItems;
    TimelineItem match;
    match.refStart = 100;
    match.refEnd = 349;
    match.queryStart = 0;
    match.queryEnd = 249;
    // The durations are set by hand, not worked out from the frames: 10 s for the reference, 0 for
    // the query without a frame rate.
    match.refDuration = 10.0;
    match.queryDuration = 0.0;
    match.kind = TimelineItem::MATCH;
    report.items = {match};
    return report;
}

std::string written(const ComparisonReport& report, ReportFormat format) {
    std::ostringstream out;
    // Writing into a string lets whole outputs be compared exactly.
    writeComparisonReport(out, report, format);
    return out.str();
}

// Frame 100 at 25 fps is 4.000 s and frame 349 is 13.960 s; the summary line follows the segment
// lines.
const char* const TEXT =
    "reference 100-349 (00:00:04.000-00:00:13.960)  query 0-249 (time unknown)\n"
    "1 matched segment between ref.avi (1000 frames) and q.avi (500 frames) at sensitivity 0.50\n";
// Written after the summary when items are asked for; the durations have three decimals.
const char* const TEXT_ITEMS =
    "timeline items:\n"
    "MATCH  reference 100-349 (10.000 s)  query 0-249 (0.000 s)\n";

// Unknown times keep the shape of a time, filled with dashes.
const char* const CSV =
    "startRef,endRef,startQuery,endQuery,startRefTime,endRefTime,startQueryTime,endQueryTime\n"
    "100,349,0,249,00:00:04.000,00:00:13.960,--:--:--.---,--:--:--.---\n";
// An empty line separates the items table from the segment table; the durations here have six
// decimals.
const char* const CSV_ITEMS =
    "\n"
    "kind,refStart,refEnd,queryStart,queryEnd,refDuration,queryDuration\n"
    "MATCH,100,349,0,249,10.000000,0.000000\n";

// Keys come out in alphabetical order at every level, so items precedes query, reference, segments
// and sensitivity; this string holds the opening brace, which the case without items adds itself.
const char* const JSON_ITEMS =
    "{\n"
    "  \"items\": [\n"
    "    {\n"
    "      \"kind\": \"MATCH\",\n"
    "      \"queryDuration\": 0.0,\n"
    "      \"queryEnd\": 249,\n"
    "      \"queryStart\": 0,\n"
    "      \"refDuration\": 10.0,\n"
    "      \"refEnd\": 349,\n"
    "      \"refStart\": 100\n"
    "    }\n"
    "  ],\n";
// Unknown query times are null, and the zero fps is still written with a decimal point.
const char* const JSON =
    "  \"query\": {\n"
    "    \"fps\": 0.0,\n"
    "    \"length\": 500,\n"
    "    \"path\": \"q.avi\"\n"
    "  },\n"
    "  \"reference\": {\n"
    "    \"fps\": 25.0,\n"
    "    \"length\": 1000,\n"
    "    \"path\": \"ref.avi\"\n"
    "  },\n"
    "  \"segments\": [\n"
    "    {\n"
    "      \"endQuery\": 249,\n"
    "      \"endQueryTime\": null,\n"
    "      \"endRef\": 349,\n"
    "      \"endRefTime\": \"00:00:13.960\",\n"
    "      \"startQuery\": 0,\n"
    "      \"startQueryTime\": null,\n"
    "      \"startRef\": 100,\n"
    "      \"startRefTime\": \"00:00:04.000\"\n"
    "    }\n"
    "  ],\n"
    "  \"sensitivity\": 0.5\n"
    "}\n";

TEST(ComparisonReport, WritesEachFormatWithAndWithoutItems) {
    struct Case {
        ReportFormat format;
        bool withItems;
        std::string expected;
    };
    const Case cases[] = {
        {ReportFormat::Text, false, TEXT},
        {ReportFormat::Text, true, std::string(TEXT) + TEXT_ITEMS},
        {ReportFormat::Csv, false, CSV},
        {ReportFormat::Csv, true, std::string(CSV) + CSV_ITEMS},
        {ReportFormat::Json, false, std::string("{\n") + JSON},
        {ReportFormat::Json, true, std::string(JSON_ITEMS) + JSON},
    };
    for (const Case& c : cases) {
        // Names each case by its format and items flag in the failure output.
        SCOPED_TRACE(static_cast<int>(c.format) * 2 + c.withItems);
        EXPECT_EQ(written(handMadeReport(c.withItems), c.format), c.expected);
    }
}

TEST(ComparisonReport, CountsSegmentsInTheSummary) {
    ComparisonReport report = handMadeReport(false);
    // Zero segments take the plural form.
    report.segments.clear();
    EXPECT_EQ(written(report, ReportFormat::Text),
              "0 matched segments between ref.avi (1000 frames) and q.avi (500 frames) at sensitivity 0.50\n");
    report.segments.add(cv::makePtr<Segment>(0, 24, 0, 24));
    report.segments.add(cv::makePtr<Segment>(100, 349, 300, 499));
    // The sensitivity prints with two decimals, so 1/3 shows as 0.33.
    report.sensitivity = 1.0 / 3.0;
    const std::string text = written(report, ReportFormat::Text);
    // The two segment lines come first, so the summary is searched for after a line break.
    EXPECT_NE(text.find("\n2 matched segments between ref.avi (1000 frames) and q.avi (500 frames) at sensitivity "
                        "0.33\n"),
              std::string::npos)
        << text;
}

// The robust method's confidences close each CSV row, written as JSON writes them; MATCH items
// carry their segment's, found by its frames whatever the order of the segments, and gaps none.
TEST(ComparisonReport, CsvEndsRobustRowsWithTheConfidence) {
    ComparisonReport report = handMadeReport(true);
    report.segments.clear();
    // Segments are added out of time order, and the confidences follow the segment order: 0.1 +
    // 0.2 belongs to 500-599 and 0.75 to 100-349.
    report.segments.add(cv::makePtr<Segment>(500, 599, 300, 399));
    report.segments.add(cv::makePtr<Segment>(100, 349, 0, 249));
    // 0.1 + 0.2 is 0.30000000000000004 as a double, and the expected output keeps all of those
    // digits.
    report.confidences = {0.1 + 0.2, 0.75};
    TimelineItem gap;
    gap.refStart = 350;
    gap.refEnd = 499;
    gap.queryStart = 250;
    gap.queryEnd = 299;
    gap.refDuration = 6.0;
    // queryDuration stays at its default, which prints as 0.000000 below.
    gap.kind = TimelineItem::GAP_BOTH;
    // Copied from the MATCH item, so it keeps the kind and the query duration; only the frames and
    // refDuration change.
    TimelineItem later = report.items.front();
    later.refStart = 500;
    later.refEnd = 599;
    later.queryStart = 300;
    later.queryEnd = 399;
    later.refDuration = 4.0;
    report.items.push_back(gap);
    report.items.push_back(later);

    const std::string csv = written(report, ReportFormat::Csv);
    // A confidence column closes both tables. The gap row leaves it empty, and the first MATCH
    // item gets 0.75, found through its frames, although its segment is the second one.
    EXPECT_EQ(csv,
              "startRef,endRef,startQuery,endQuery,startRefTime,endRefTime,startQueryTime,endQueryTime,confidence\n"
              "500,599,300,399,00:00:20.000,00:00:23.960,--:--:--.---,--:--:--.---,0.30000000000000004\n"
              "100,349,0,249,00:00:04.000,00:00:13.960,--:--:--.---,--:--:--.---,0.75\n"
              "\n"
              "kind,refStart,refEnd,queryStart,queryEnd,refDuration,queryDuration,confidence\n"
              "MATCH,100,349,0,249,10.000000,0.000000,0.75\n"
              "GAP_BOTH,350,499,250,299,6.000000,0.000000,\n"
              "MATCH,500,599,300,399,4.000000,0.000000,0.30000000000000004\n");
    const std::string json = written(report, ReportFormat::Json);
    EXPECT_NE(json.find("\"confidence\": 0.30000000000000004"), std::string::npos) << json;
}

// Speeds: JSON gives each segment its own, CSV closes the segment rows with it (the items keep
// their columns), text shows it only where it is not 1.00.
TEST(ComparisonReport, SpeedsOfSegmentsInEveryFormat) {
    ComparisonReport report = handMadeReport(false);
    report.segments.clear();
    report.segments.add(cv::makePtr<Segment>(100, 349, 0, 249));
    // Reference 500-649 spans 150 frames against the query's 100, the 1.5 set as its speed below;
    // speeds follow the segment order like the confidences.
    report.segments.add(cv::makePtr<Segment>(500, 649, 300, 399));
    report.segments.add(cv::makePtr<Segment>(700, 748, 400, 449));
    report.confidences = {0.75, 0.5, 0.25};
    report.speeds = {1.0, 1.5, 0.999};

    const std::string csv = written(report, ReportFormat::Csv);
    // A whole speed keeps its decimal point (1.0), while 0.999 is written as given.
    EXPECT_EQ(csv,
              "startRef,endRef,startQuery,endQuery,startRefTime,endRefTime,startQueryTime,endQueryTime,confidence,"
              "speed\n"
              "100,349,0,249,00:00:04.000,00:00:13.960,--:--:--.---,--:--:--.---,0.75,1.0\n"
              "500,649,300,399,00:00:20.000,00:00:25.960,--:--:--.---,--:--:--.---,0.5,1.5\n"
              "700,748,400,449,00:00:28.000,00:00:29.920,--:--:--.---,--:--:--.---,0.25,0.999\n");
    const std::string json = written(report, ReportFormat::Json);
    EXPECT_NE(json.find("\"speed\": 1.5"), std::string::npos) << json;
    EXPECT_NE(json.find("\"speed\": 1.0"), std::string::npos) << json;
    const std::string text = written(report, ReportFormat::Text);
    // Text rounds to two decimals. 0.999 would round to 1.00, so it is left out like the exact
    // 1.0, and only the second segment shows a speed.
    EXPECT_NE(text.find("confidence 0.50  speed 1.50\n"), std::string::npos) << text;
    EXPECT_NE(text.find("confidence 0.75\n"), std::string::npos) << text;
    EXPECT_NE(text.find("confidence 0.25\n"), std::string::npos) << text;
    // A method without speeds writes the reports as before.
    report.speeds.clear();
    // The word is searched for anywhere, so neither a key nor a column may remain.
    EXPECT_EQ(written(report, ReportFormat::Json).find("speed"), std::string::npos);
    EXPECT_EQ(written(report, ReportFormat::Csv).find("speed"), std::string::npos);
}

TEST(ComparisonReport, FrameTimes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 1 frame at 3 fps is 0.3333 s and shows as 0.333; 2 frames is 0.6667 s and shows as 0.667, so
    // milliseconds are rounded, not cut. Hours do not wrap: 9000000 frames at 25 fps is 360000 s,
    // printed as 100 hours. Zero, negative, NaN and infinite rates, and even 1e-300, all give
    // dashes.
    const struct {
        int frame;
        double fps;
        const char* expected;
    } cases[] = {
        {0, 25.0, "00:00:00.000"},         {1, 3.0, "00:00:00.333"},      {2, 3.0, "00:00:00.667"},
        {90000, 25.0, "01:00:00.000"},     {89999, 25.0, "00:59:59.960"}, {9000000, 25.0, "100:00:00.000"},
        {10, 0.0, "--:--:--.---"},         {10, -25.0, "--:--:--.---"},   {10, nan, "--:--:--.---"},
        {10, inf, "--:--:--.---"},         {10, 1e-300, "--:--:--.---"},
    };
    for (const auto& c : cases) EXPECT_EQ(reportFrameTime(c.frame, c.fps), c.expected) << c.frame << " at " << c.fps;
}

TEST(ComparisonReport, FormatNames) {
    const std::pair<const char*, ReportFormat> known[] = {
        {"text", ReportFormat::Text}, {"json", ReportFormat::Json}, {"csv", ReportFormat::Csv}};
    // Each known name has to succeed and set the matching format.
    for (const auto& [name, expected] : known) {
        ReportFormat format = ReportFormat::Text;
        EXPECT_TRUE(reportFormatFromName(name, format)) << name;
        EXPECT_EQ(format, expected) << name;
    }
    // Names must match exactly, so other cases, other words and trailing spaces are refused; a
    // refused name leaves the format as it was, here Csv.
    for (const char* name : {"", "JSON", "txt", "csv "}) {
        ReportFormat format = ReportFormat::Csv;
        EXPECT_FALSE(reportFormatFromName(name, format)) << name;
        EXPECT_EQ(format, ReportFormat::Csv) << name;
    }
}

}  // namespace
