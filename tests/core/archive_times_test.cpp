// An archive search times its hits as `compare` times the same pair: by presentation time for a
// variable frame rate and a clock that jumps, by frame / fps otherwise, in every format, and
// the times survive every way samples move between shards and processes (merge, compaction,
// repair of a damaged shard, MPI add and search).
#include "ClockClips.h"
#include "HostileInputs.h"
#include "TestSupport.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tessaly::test::RunResult;
using tessaly::test::TempDir;

bool haveProgram(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Lines of `text` that begin with `prefix`, the prefix taken off.
std::vector<std::string> linesAfter(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
    return lines;
}

std::vector<std::string> csvFields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
    return fields;
}

// HH:MM:SS.mmm of frame / fps.
std::string byRate(int frame, double fps) {
    const long long ms = std::llround(frame / fps * 1000.0);
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                  ms % 1000);
    return text;
}

std::uint32_t shardVersionOf(const std::string& path) {
    const std::string bytes = tessaly::test::readWholeFile(path);
    std::uint32_t version = 0;
    if (bytes.size() >= 12) std::memcpy(&version, bytes.data() + 8, 4);
    return version;
}

class ArchiveTimes : public ::testing::Test {
protected:
    // A steady clip, the same at a variable frame rate and with a clock that jumps ten hours (see
    // makeClockClips), archived once, each in a shard of its own.
    static void SetUpTestSuite() {
        if (!tessaly::test::haveFfmpeg()) return;
        dir = new TempDir();
        tessaly::test::makeClockClips(dir->path());
        archive = dir->file("archive");
        const TempDir scratch;
        ASSERT_EQ(cli({"archive", "create", archive}, scratch).exitCode, 0);
        const RunResult add = cli({"archive", "add", archive, "--quiet", "--shard-mb", "0.01", clip("steady.mp4"),
                                   clip("variable.mkv"), clip("jump.mp4")},
                                  scratch);
        ASSERT_EQ(add.exitCode, 0) << add.err;
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        if (!dir) GTEST_SKIP() << "ffmpeg is not installed";
    }

    static std::string clip(const std::string& name) { return dir->file(name); }
    static std::vector<std::string> clips() { return {clip("steady.mp4"), clip("variable.mkv"), clip("jump.mp4")}; }

    static RunResult cli(std::vector<std::string> args, const TempDir& scratch) {
        args.insert(args.begin(), TESSALY_CLI_PATH);
        return tessaly::test::runProgram(args, scratch, std::chrono::seconds(300));
    }
    RunResult cli(std::vector<std::string> args) const { return cli(std::move(args), scratch); }

    std::string search(const std::string& archiveDir, const std::string& query, const std::string& format) const {
        const RunResult run = cli({"archive", "search", archiveDir, query, "--format", format, "--quiet"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return run.out;
    }
    std::string compare(const std::string& reference, const std::string& query, const std::string& format) const {
        const RunResult run =
            cli({"compare", reference, query, "--method", "robust", "--format", format, "--quiet"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return run.out;
    }
    // The three reports of a search, one after another: what must not change as samples move.
    std::string allFormats(const std::string& archiveDir, const std::string& query) const {
        return search(archiveDir, query, "json") + search(archiveDir, query, "text") + search(archiveDir, query, "csv");
    }
    std::string shardOf(const std::string& archiveDir, const std::string& name) const {
        const RunResult run = tessaly::test::runProgram(
            {"sqlite3", archiveDir + "/catalogue.sqlite",
             "SELECT s.file FROM shards s JOIN videos v ON v.shard = s.id WHERE v.path LIKE '%/" + name + "'"},
            scratch);
        std::string file = run.out;
        while (!file.empty() && file.back() == '\n') file.pop_back();
        return file.empty() ? file : archiveDir + "/shards/" + file;
    }

    static TempDir* dir;
    static std::string archive;
    TempDir scratch;
};

TempDir* ArchiveTimes::dir = nullptr;
std::string ArchiveTimes::archive;

// Every pair of the three clips, each as the archived reference and as the query: the hit's
// segments carry the frames and times `compare` prints for the pair, in JSON, text and CSV.
TEST_F(ArchiveTimes, HitsAreTimedAsCompareTimesThePair) {
    bool sawJump = false, sawVariable = false;
    for (const std::string& query : clips()) {
        SCOPED_TRACE("query " + query);
        const json report = json::parse(search(archive, query, "json"));
        const std::string text = search(archive, query, "text"), csv = search(archive, query, "csv");
        ASSERT_EQ(report["references"].size(), 3u);
        int rank = 0;
        for (const json& hit : report["references"]) {
            ++rank;
            const std::string reference = hit["path"].get<std::string>();
            SCOPED_TRACE("reference " + reference);
            const json expected = json::parse(compare(reference, query, "json"))["segments"];
            ASSERT_EQ(hit["segments"].size(), expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i)
                for (const char* key : {"startRef", "endRef", "startQuery", "endQuery", "startRefTime", "endRefTime",
                                        "startQueryTime", "endQueryTime"})
                    EXPECT_EQ(hit["segments"][i][key], expected[i][key]) << "segment " << i << " " << key;

            // Text: the hit's block holds compare's segment lines, indented.
            const std::string block = text.substr(text.find(std::to_string(rank) + ". " + reference + "  matched"));
            const std::vector<std::string> lines = linesAfter(compare(reference, query, "text"), "reference ");
            const std::vector<std::string> searched = linesAfter(block, "   reference ");
            ASSERT_GE(searched.size(), lines.size());
            for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(searched[i], lines[i]);

            // CSV: compare's first eight columns are the search's columns 4 to 11 of the hit's rows.
            const std::vector<std::string> rows = linesAfter(compare(reference, query, "csv"), "");
            std::vector<std::vector<std::string>> hitRows;
            for (const std::string& row : linesAfter(csv, std::to_string(rank) + ",")) hitRows.push_back(csvFields(row));
            ASSERT_EQ(hitRows.size() + 1, rows.size());
            for (std::size_t i = 0; i < hitRows.size(); ++i) {
                const std::vector<std::string> fields = csvFields(rows[i + 1]);
                for (std::size_t c = 0; c < 8; ++c) EXPECT_EQ(hitRows[i].at(c + 2), fields.at(c)) << "row " << i;
            }

            // Not frame / fps: ten hours after the jump, and the variable clip's frames later than
            // its average rate puts them.
            for (const json& s : hit["segments"]) {
                if (reference == clip("jump.mp4") && s["endRefTime"].get<std::string>().rfind("10:00:", 0) == 0)
                    sawJump = true;
                if (query == clip("variable.mkv"))
                    sawVariable = sawVariable || s["endQueryTime"] != byRate(s["endQuery"], report["query"]["fps"]);
            }
        }
    }
    EXPECT_TRUE(sawJump);
    EXPECT_TRUE(sawVariable);
}

// Only a video whose clock jumps needs the table of gaps: the other shards stay format 1, as
// large as before.
TEST_F(ArchiveTimes, OnlyAJumpingClockMakesAShardOfFormatTwo) {
    EXPECT_EQ(shardVersionOf(shardOf(archive, "steady.mp4")), 1u);
    EXPECT_EQ(shardVersionOf(shardOf(archive, "variable.mkv")), 1u);
    EXPECT_EQ(shardVersionOf(shardOf(archive, "jump.mp4")), 2u);
    EXPECT_EQ(cli({"archive", "check", archive}).exitCode, 0);
}

// The reports stay byte for byte through a merge into another archive, a compaction into one
// shard, and a repair that takes the samples out of that shard once its head is damaged.
TEST_F(ArchiveTimes, TimesSurviveMergeCompactionAndRepair) {
    const std::string query = clip("jump.mp4");
    const std::string expected = allFormats(archive, query);
    const std::string merged = scratch.file("merged");
    ASSERT_EQ(cli({"archive", "create", merged}).exitCode, 0);
    const RunResult merge = cli({"archive", "merge", merged, archive});
    ASSERT_EQ(merge.exitCode, 0) << merge.err;
    EXPECT_EQ(allFormats(merged, query), expected);

    const RunResult compact = cli({"archive", "compact", merged, "--shard-mb", "64"});
    ASSERT_EQ(compact.exitCode, 0) << compact.err;
    const std::string shard = shardOf(merged, "jump.mp4");
    ASSERT_EQ(shard, shardOf(merged, "steady.mp4"));
    EXPECT_EQ(shardVersionOf(shard), 2u);
    EXPECT_EQ(allFormats(merged, query), expected);

    std::string bytes = tessaly::test::readWholeFile(shard);
    bytes[20] ^= 0x01;
    tessaly::test::writeWholeFile(shard, bytes);
    const RunResult repair = cli({"archive", "repair", merged});
    EXPECT_EQ(repair.exitCode, 0) << repair.err;
    EXPECT_NE(repair.err.find(query + ": recovered: "), std::string::npos) << repair.err;
    EXPECT_NE(repair.err.find("0 analysed"), std::string::npos) << repair.err;
    EXPECT_EQ(allFormats(merged, query), expected);
    EXPECT_EQ(cli({"archive", "check", merged}).exitCode, 0);
}

#ifdef TESSALY_ARCHIVE_MPI_PATH
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED_BUILD = true;
#else
constexpr bool SANITIZED_BUILD = false;
#endif

// The query's gaps go to every rank with its samples, the hits' times come back with the hits,
// and the samples an MPI add sends to rank 0 keep theirs.
TEST_F(ArchiveTimes, MpiRanksTimeHitsAsTheCommandLineDoes) {
    if (SANITIZED_BUILD) GTEST_SKIP() << "Open MPI ranks are not run in sanitizer builds";
    if (!haveProgram("mpirun")) GTEST_SKIP() << "mpirun is not installed (scripts/install-deps installs openmpi-bin)";
    const std::string query = clip("jump.mp4");
    const std::string expected = search(archive, query, "json");
    const std::vector<std::string> mpirun = {"mpirun", "--oversubscribe", "--allow-run-as-root", "-np", "2",
                                             TESSALY_ARCHIVE_MPI_PATH};
    std::vector<std::string> args = mpirun;
    args.insert(args.end(), {"search", archive, query, "--format", "json"});
    const RunResult run = tessaly::test::runProgram(args, scratch, std::chrono::seconds(300));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, expected);

    const std::string filled = scratch.file("filled");
    ASSERT_EQ(cli({"archive", "create", filled}).exitCode, 0);
    args = mpirun;
    args.insert(args.end(), {"add", filled, "-q"});
    for (const std::string& c : clips()) args.push_back(c);
    const RunResult add = tessaly::test::runProgram(args, scratch, std::chrono::seconds(300));
    ASSERT_EQ(add.exitCode, 0) << add.err;
    EXPECT_EQ(search(filled, query, "json"), expected);
}
#endif

}  // namespace
