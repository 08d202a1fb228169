// `tessaly-cli compare` on generated videos whose shared scenes are known: the reported frame
// ranges, the three output formats, the timeline items, the picture, and the errors.
#include "TestSupport.h"
#include "CliRunner.h"
#include "TestVideos.h"
#include "documents/VideoSequenceData.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include <sys/wait.h>

namespace {

using nlohmann::json;
using tessaly::test::TempDir;

// std::getline drops the empty piece after a final newline, so "a\nb\n" gives two lines, while an
// empty line in the middle stays as "", which the CSV items check relies on.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Splits on every comma with no unquoting; a trailing comma yields no empty last field, so "a,b,"
// gives two fields.
std::vector<std::string> fieldsOf(const std::string& row) {
    std::vector<std::string> fields;
    std::istringstream in(row);
    for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
    return fields;
}

// HH:MM:SS.mmm
bool isClockTime(const std::string& text) {
    // Each 'd' in the shape stands for one digit and every other character must match literally,
    // so "00:01:05.120" passes while "0:01:05.120" fails on length alone.
    const std::string shape = "dd:dd:dd.ddd";
    if (text.size() != shape.size()) return false;
    for (size_t k = 0; k < shape.size(); ++k)
        if (shape[k] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[k])) : text[k] != shape[k]) return false;
    return true;
}

// The exit code starts at -1, so a result that was never filled in matches neither success (0),
// failure (1) nor usage error (2).
struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

// Where the query shows the reference: both frame ranges, inclusive.
struct Shared {
    // The first entry follows from the scene tables: the query's own scene 101 fills frames 0-139,
    // so reference scene 2 (200-399) appears at query frames 140-339.
    int refStart, refEnd, queryStart, queryEnd;
};

// The reference runs six scenes of 200 frames. The query shows scene 2 (reference frames
// 200-399) and scene 5 (800-999) between scenes of its own; scene 2 starts at query frame 140,
// off the 25-frame keyframe grid.
const std::vector<std::pair<int, int>> REFERENCE_SCENES = {{1, 200}, {2, 200}, {3, 200}, {4, 200}, {5, 200}, {6, 200}};
// Pairs are scene number and frame count; 101 to 103 never occur in the reference. The query
// totals 140+200+160+200+100 = 800 frames, and scene 5 starts at 140+200+160 = 500.
const std::vector<std::pair<int, int>> QUERY_SCENES = {{101, 140}, {2, 200}, {102, 160}, {5, 200}, {103, 100}};
const Shared SHARED[] = {{200, 399, 140, 339}, {800, 999, 500, 699}};
// Reported boundaries may sit up to one keyframe step from the true cut, so every range check
// allows this much either way.
constexpr int KEYFRAME_STEP = 25;

class CompareCli : public ::testing::Test {
protected:
    // Runs once before the suite; videos must be set first because every path helper dereferences
    // it. ASSERT_EQ returns from this function, so a failed analysis skips the remaining one.
    static void SetUpTestSuite() {
        videos = new TempDir;
        writeVideo(ref(), REFERENCE_SCENES);
        writeVideo(query(), QUERY_SCENES);
        // Most cases read the analysed documents, which saves decoding the videos every time;
        // the first cases check that both give the same answer.
        for (const auto& [video, doc] : {std::pair{ref(), refDoc()}, std::pair{query(), queryDoc()}}) {
            const tessaly::test::CliRun analysed = tessaly::test::runCli({"analyze", "--quiet", video, "-o", doc}, *videos);
            ASSERT_EQ(analysed.code, 0) << analysed.err;
        }
    }
    // Reset to null so a later use of the paths fails on null rather than on freed memory.
    static void TearDownTestSuite() {
        delete videos;
        videos = nullptr;
    }
    // The frame count is the size of the list that sceneRuns expands the runs into: 1200 for the
    // reference and 800 for the query.
    static void writeVideo(const std::string& path, const std::vector<std::pair<int, int>>& scenes) {
        tessaly::test::TestVideo clip;
        clip.scenes = tessaly::test::sceneRuns(scenes);
        clip.frames = int(clip.scenes.size());
        tessaly::test::writeTestVideo(path, clip);
    }
    // The reference names hold a space, and the two documents use .yml and .xml, so both document
    // kinds and such a path pass through compare and come back unchanged in the output.
    static std::string ref() { return videos->file("reference scene.avi"); }
    static std::string query() { return videos->file("query.avi"); }
    static std::string refDoc() { return videos->file("reference scene.yml"); }
    static std::string queryDoc() { return videos->file("query.xml"); }

    // Arguments arrive by value, so prepending "compare" leaves the caller's vector untouched;
    // each test's own logs directory goes to runCli.
    Result run(std::vector<std::string> args) {
        args.insert(args.begin(), "compare");
        const tessaly::test::CliRun r = tessaly::test::runCli(args, logs);
        return {r.code, r.out, r.err};
    }

    // EXPECT rather than ASSERT lets parsing still run after a bad exit; output that is not JSON
    // makes json::parse throw, which the test framework reports as a failure.
    json runJson(std::vector<std::string> args) {
        args.insert(args.end(), {"--format", "json", "--quiet"});
        const Result r = run(args);
        EXPECT_EQ(r.code, 0) << r.err;
        return json::parse(r.out);
    }

    // Shared by every test in the suite, while logs belongs to each fixture instance and so is
    // fresh for every test.
    static TempDir* videos;
    TempDir logs;
};

TempDir* CompareCli::videos = nullptr;

// The ASSERT here returns only from this helper; the caller carries on. Example: a reported
// startQuery of 150 passes against 140 because it lies within 25.
void expectFindsTheSharedScenes(const json& segments) {
    ASSERT_EQ(segments.size(), std::size(SHARED)) << segments.dump();
    for (size_t k = 0; k < std::size(SHARED); ++k) {
        SCOPED_TRACE(segments[k].dump());
        EXPECT_NEAR(segments[k]["startRef"].get<int>(), SHARED[k].refStart, KEYFRAME_STEP);
        EXPECT_NEAR(segments[k]["endRef"].get<int>(), SHARED[k].refEnd, KEYFRAME_STEP);
        EXPECT_NEAR(segments[k]["startQuery"].get<int>(), SHARED[k].queryStart, KEYFRAME_STEP);
        EXPECT_NEAR(segments[k]["endQuery"].get<int>(), SHARED[k].queryEnd, KEYFRAME_STEP);
    }
}

TEST_F(CompareCli, FindsTwoSharedScenesAmongForeignOnes) {
    const json out = runJson({ref(), query()});
    expectFindsTheSharedScenes(out["segments"]);
    EXPECT_EQ(out["reference"]["path"], ref());
    EXPECT_EQ(out["reference"]["fps"], 25.0);
    EXPECT_EQ(out["reference"]["length"], 1199);  // the last frame is never grabbed
    EXPECT_EQ(out["query"]["length"], 799);
    EXPECT_EQ(out["sensitivity"], 0.5);
    const json& first = out["segments"][0];
    // Times are each video's frame number over its frame rate, HH:MM:SS.mmm.
    const int startRef = first["startRef"];
    char expected[32];
    // At 25 fps a frame lasts 40 ms, so frame 210 gives 8 s and 10 × 40 = 400 ms, "00:00:08.400".
    // The fixed "00:00:" holds because the first segment starts well under a minute.
    std::snprintf(expected, sizeof expected, "00:00:%02d.%03d", startRef / 25, startRef % 25 * 40);
    EXPECT_EQ(first["startRefTime"], expected);
    // Timeline items appear only when --items is given.
    EXPECT_FALSE(out.contains("items"));
}

TEST_F(CompareCli, AnalysedDocumentsGiveTheSameResultAsTheVideos) {
    const json fromVideos = runJson({ref(), query()});
    const json fromDocuments = runJson({refDoc(), queryDoc()});
    EXPECT_EQ(fromDocuments["segments"], fromVideos["segments"]);
    EXPECT_EQ(fromDocuments["reference"]["path"], refDoc());
    EXPECT_EQ(fromDocuments["query"]["length"], fromVideos["query"]["length"]);
    // A document on one side and a video on the other must agree as well.
    EXPECT_EQ(runJson({refDoc(), query()})["segments"], fromVideos["segments"]);
}

TEST_F(CompareCli, TextAndCsvListTheSameSegments) {
    const json segments = runJson({refDoc(), queryDoc()})["segments"];

    const Result text = run({refDoc(), queryDoc(), "--quiet"});
    ASSERT_EQ(text.code, 0) << text.err;
    const std::vector<std::string> lines = linesOf(text.out);
    // One line per segment plus a closing summary line.
    ASSERT_EQ(lines.size(), segments.size() + 1) << text.out;
    for (size_t k = 0; k < segments.size(); ++k) {
        const json& s = segments[k];
        const std::string expected = "reference " + std::to_string(s["startRef"].get<int>()) + "-" +
                                     std::to_string(s["endRef"].get<int>()) + " (" + s["startRefTime"].get<std::string>() +
                                     "-" + s["endRefTime"].get<std::string>() + ")  query " +
                                     std::to_string(s["startQuery"].get<int>()) + "-" +
                                     std::to_string(s["endQuery"].get<int>()) + " (" +
                                     s["startQueryTime"].get<std::string>() + "-" + s["endQueryTime"].get<std::string>() + ")";
        EXPECT_EQ(lines[k], expected);
    }
    EXPECT_EQ(lines.back(), "2 matched segments between " + refDoc() + " (1199 frames) and " + queryDoc() +
                                " (799 frames) at sensitivity 0.50");
    // With --quiet no progress reaches standard error.
    EXPECT_TRUE(text.err.empty()) << text.err;

    const Result csv = run({refDoc(), queryDoc(), "--quiet", "--format", "csv"});
    ASSERT_EQ(csv.code, 0) << csv.err;
    const std::vector<std::string> rows = linesOf(csv.out);
    ASSERT_EQ(rows.size(), segments.size() + 1) << csv.out;
    EXPECT_EQ(rows[0], "startRef,endRef,startQuery,endQuery,startRefTime,endRefTime,startQueryTime,endQueryTime");
    for (size_t k = 0; k < segments.size(); ++k) {
        const std::vector<std::string> fields = fieldsOf(rows[k + 1]);
        // Exactly eight fields also shows that no value contains a comma.
        ASSERT_EQ(fields.size(), 8u) << rows[k + 1];
        EXPECT_EQ(fields[0], std::to_string(segments[k]["startRef"].get<int>()));
        EXPECT_EQ(fields[3], std::to_string(segments[k]["endQuery"].get<int>()));
        for (int t = 4; t < 8; ++t) EXPECT_TRUE(isClockTime(fields[t])) << fields[t];
        EXPECT_EQ(fields[4], segments[k]["startRefTime"]);
        EXPECT_EQ(fields[7], segments[k]["endQueryTime"]);
    }
}

// The items tile both videos from the first frame to the last: gaps with their kind between
// the matches, in every format.
TEST_F(CompareCli, ItemsCoverBothVideosInEveryFormat) {
    const json out = runJson({refDoc(), queryDoc(), "--items"});
    const json& items = out["items"];
    const json& segments = out["segments"];
    // With two matches there is a gap before, between and after them, so at least five items.
    ASSERT_GE(items.size(), 2 * segments.size() + 1) << items.dump();
    // refNext and queryNext hold the first frame not yet covered; each item must start exactly
    // there, so the items neither overlap nor leave holes.
    int refNext = 0, queryNext = 0, matches = 0;
    for (const json& item : items) {
        SCOPED_TRACE(item.dump());
        const std::string kind = item["kind"];
        EXPECT_TRUE(kind == "GAP_QUERY" || kind == "GAP_REF" || kind == "GAP_BOTH" || kind == "MATCH");
        EXPECT_EQ(item["refStart"], refNext);
        EXPECT_EQ(item["queryStart"], queryNext);
        // A duration is the inclusive frame count over 25 fps: an item from 0 to 199 lasts 200 /
        // 25 = 8.0 seconds.
        EXPECT_NEAR(item["refDuration"].get<double>(), (item["refEnd"].get<int>() - refNext + 1) / 25.0, 1e-9);
        if (kind == "MATCH") {
            const json& s = segments[matches++];
            EXPECT_EQ(item["refStart"], s["startRef"]);
            EXPECT_EQ(item["queryEnd"], s["endQuery"]);
        }
        refNext = item["refEnd"].get<int>() + 1;
        queryNext = item["queryEnd"].get<int>() + 1;
    }
    EXPECT_EQ(matches, int(segments.size()));
    // The last item ends on frame 1198 of the reference and 798 of the query, one below each
    // reported length.
    EXPECT_EQ(refNext, 1199);
    EXPECT_EQ(queryNext, 799);
    // Between the two shared scenes the reference shows 400 frames more than the query's 160.
    EXPECT_EQ(items[2]["kind"], "GAP_REF");

    const Result text = run({refDoc(), queryDoc(), "--quiet", "--items"});
    const std::vector<std::string> lines = linesOf(text.out);
    // Text layout: segment lines, the summary, a "timeline items:" header, then one line per item.
    ASSERT_EQ(lines.size(), segments.size() + 2 + items.size()) << text.out;
    EXPECT_EQ(lines[segments.size() + 1], "timeline items:");
    // rfind with position 0 returns 0 only when the line starts with the given text.
    EXPECT_EQ(lines[segments.size() + 2].rfind(items[0]["kind"].get<std::string>() + "  reference 0-", 0), 0u)
        << lines[segments.size() + 2];

    const Result csv = run({refDoc(), queryDoc(), "--quiet", "--items", "--format", "csv"});
    const std::vector<std::string> rows = linesOf(csv.out);
    // CSV layout: the segment header and rows, one blank line, the items header, then one row per
    // item.
    ASSERT_EQ(rows.size(), segments.size() + 3 + items.size()) << csv.out;
    EXPECT_EQ(rows[segments.size() + 1], "");
    EXPECT_EQ(rows[segments.size() + 2], "kind,refStart,refEnd,queryStart,queryEnd,refDuration,queryDuration");
    EXPECT_EQ(rows.back().rfind(items.back()["kind"].get<std::string>() + ",", 0), 0u) << rows.back();
}

TEST_F(CompareCli, SensitivityChoosesTheThreshold) {
    // Sensitivity 1 means threshold 0: no keyframe pair is ever alike enough.
    EXPECT_TRUE(runJson({refDoc(), queryDoc(), "--sensitivity", "1"})["segments"].empty());
    // -s is the short form of --sensitivity.
    const json low = runJson({refDoc(), queryDoc(), "-s", "0.35"});
    EXPECT_EQ(low["sensitivity"], 0.35);
    expectFindsTheSharedScenes(low["segments"]);
}

TEST_F(CompareCli, MatrixPictureShowsPathAndSegments) {
    const std::string picture = logs.file("matrix.png");
    ASSERT_EQ(runJson({refDoc(), queryDoc(), "--matrix", picture})["segments"].size(), 2u);
    const cv::Mat image = cv::imread(picture, cv::IMREAD_COLOR);
    ASSERT_FALSE(image.empty());
    // 49 reference keyframes down, 33 query keyframes across, each cell 800 / 49 = 16 pixels.
    EXPECT_EQ(image.rows, 49 * 16);
    EXPECT_EQ(image.cols, 33 * 16);
    // Pixels are compared in OpenCV's BGR order, so (0, 170, 255) is the orange of the variable's
    // name.
    int green = 0, orange = 0;
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x) {
            const cv::Vec3b p = image.at<cv::Vec3b>(y, x);
            green += p == cv::Vec3b(60, 220, 60);
            orange += p == cv::Vec3b(0, 170, 255);
        }
    EXPECT_GT(green, 0);
    EXPECT_GT(orange, 0);
    // Scene 2 of the query (rows of reference keyframes 8..15, columns 6..13) is dark: alike.
    EXPECT_LT(image.at<cv::Vec3b>(10 * 16, 12 * 16)[1], 128);
    // Reference keyframe 30 is frame 750, in scene 4, and query keyframe 2 is frame 50, in scene
    // 101: nothing is shared there, so the cell is bright.
    EXPECT_GT(image.at<cv::Vec3b>(30 * 16, 2 * 16)[1], 128);
}

TEST_F(CompareCli, UsageErrorsExitWithTwo) {
    // The cases are sensitivity above 1, below 0, nan or not a number, an unknown format, a
    // missing query, an unknown descriptor and an unknown option; each must exit 2 and print
    // nothing on standard output.
    const std::vector<std::vector<std::string>> usages = {
        {refDoc(), queryDoc(), "--sensitivity", "1.5"}, {refDoc(), queryDoc(), "--sensitivity", "-0.1"},
        {refDoc(), queryDoc(), "--sensitivity", "nan"}, {refDoc(), queryDoc(), "--sensitivity", "half"},
        {refDoc(), queryDoc(), "--format", "xml"},      {refDoc()},
        {refDoc(), queryDoc(), "--descriptor", "sift"}, {refDoc(), queryDoc(), "--unknown"},
    };
    for (const auto& args : usages) {
        const Result r = run(args);
        // The last argument is printed to show which case failed.
        EXPECT_EQ(r.code, 2) << args.back() << "\n" << r.err;
        EXPECT_TRUE(r.out.empty());
    }
}

// The empty document is saved straight through the document class with a 25 fps meta; the cases
// expect compare to report it as holding no keyframes, on either side.
TEST_F(CompareCli, FailuresExitWithOneAndTheCoresMessage) {
    const std::string emptyDoc = logs.file("empty.yml");
    tessaly::VideoSequence::Meta meta;
    meta.fps = 25;
    tessaly::VideoSequenceData(tessaly::KeyFrames(1), meta, tessaly::VideoSequenceData::Additional()).save(emptyDoc);
    const std::string gradDoc = logs.file("grad.yml");
    // The same query video analysed with the gradhist descriptor, so its kind differs from the
    // colhist documents made in the suite setup.
    ASSERT_EQ(tessaly::test::runCli({"analyze", "-q", "--descriptor", "gradhist", query(), "-o", gradDoc}, logs).code, 0);
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{logs.file("missing.avi"), queryDoc()}, "Cannot open video sequence: no such file."},
        {{emptyDoc, queryDoc()}, "Reference sequence contains no keyframes, no comparison is possible."},
        {{refDoc(), emptyDoc}, "Query sequence contains no keyframes, no comparison is possible."},
        {{refDoc(), gradDoc}, "Descriptor kinds differ: colhist in the reference, gradhist in the query."},
        // Checked before the video is analysed: no progress line comes first.
        {{gradDoc, query()}, ": Descriptor kinds differ: gradhist in the reference, colhist in the query.\n"},
        {{refDoc(), queryDoc(), "--matrix", logs.file("no such folder/m.png")}, ""},
    };
    // find("") always succeeds, so the matrix case with no folder checks only the exit code, the
    // prefix and the line count.
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        // --quiet keeps progress lines off standard error, so a single newline means the error is
        // the only line there.
        args.push_back("--quiet");
        const Result r = run(args);
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_EQ(r.err.rfind("tessaly-cli: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // With the same kind on both sides the comparison runs: the video is analysed as gradhist.
    EXPECT_EQ(run({gradDoc, "--descriptor", "gradhist", query(), "-q"}).code, 0);
}

}  // namespace
