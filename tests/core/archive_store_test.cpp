// The archive as a store: a writer deletes only files it made, never drops samples it cannot
// read, marks what is damaged and analyses it again when the file is there; `check` names every
// fault and `repair` mends what can be mended; a writer stopped or failing at any system call
// loses nothing that was finished, and the next writer finishes the rest.
#include "HostileInputs.h"
#include "SceneFootage.h"
#include "TestSupport.h"

#include "archive/Archive.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tessaly::test::RunResult;
using tessaly::test::TempDir;

const cv::Size SIZE(160, 90);

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED_BUILD = true;
#else
constexpr bool SANITIZED_BUILD = false;
#endif

bool haveStrace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

class ArchiveStore : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        videos = new TempDir();
        using tessaly::test::writeClip;
        writeClip(videos->file("refA.avi"), 25.0, SIZE, {{1, 0, 4}, {2, 0, 4}, {3, 0, 4}});
        writeClip(videos->file("refB.avi"), 25.0, SIZE, {{4, 0, 4}, {5, 0, 4}, {6, 0, 4}});
        writeClip(videos->file("other.avi"), 25.0, SIZE, {{7, 0, 5}, {8, 0, 5}});
        writeClip(videos->file("query.avi"), 30.0, SIZE, {{9, 0, 3}, {2, 0.5, 3.5}, {6, 0.5, 3.5}});
        writeClip(videos->file("stranger.avi"), 25.0, SIZE, {{12, 0, 4}, {13, 0, 4}});
    }
    static void TearDownTestSuite() {
        delete videos;
        videos = nullptr;
    }

    RunResult cli(std::vector<std::string> args) const {
        args.insert(args.begin(), TESSALY_CLI_PATH);
        return tessaly::test::runProgram(args, scratch);
    }

    // Runs the command line under strace, which acts at one moment of one system call.
    RunResult traced(const std::vector<std::string>& straceArgs, std::vector<std::string> args) const {
        args.insert(args.begin(), TESSALY_CLI_PATH);
        std::vector<std::string> all = {"/usr/bin/env", "strace", "-f", "-qq", "-o", "/dev/null"};
        all.insert(all.end(), straceArgs.begin(), straceArgs.end());
        all.insert(all.end(), args.begin(), args.end());
        return tessaly::test::runProgram(all, scratch);
    }

    // Copies of the videos in a folder of the test's own, which it may change.
    std::string sources(const std::string& name) const {
        const std::string dir = scratch.file(name);
        fs::create_directories(dir);
        for (const char* video : {"refA.avi", "refB.avi", "other.avi"}) fs::copy_file(videos->file(video), dir + "/" + video);
        return dir;
    }

    std::string archiveOf(const std::string& name, const std::vector<std::string>& files,
                          const std::vector<std::string>& extra = {}) const {
        const std::string dir = scratch.file(name);
        EXPECT_EQ(cli({"archive", "create", dir}).exitCode, 0);
        std::vector<std::string> args = {"archive", "add", dir, "--quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), files.begin(), files.end());
        const RunResult add = cli(args);
        EXPECT_EQ(add.exitCode, 0) << add.err;
        return dir;
    }

    // Names of the references found for the query, the warnings beside them.
    std::vector<std::string> found(const std::string& archive, std::string* warnings = nullptr) const {
        const RunResult run = cli({"archive", "search", archive, videos->file("query.avi"), "--format", "json", "--quiet"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        if (warnings) *warnings = run.err;
        std::vector<std::string> names;
        const json report = json::parse(run.out);
        for (const json& r : report["references"])
            names.push_back(fs::path(r["path"].get<std::string>()).filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    static TempDir* videos;
    TempDir scratch;
};

TempDir* ArchiveStore::videos = nullptr;

std::string shardOf(const std::string& archive, const std::string& video) {
    const tessaly::Archive a(archive, false);
    const std::optional<tessaly::CatalogueVideo> row = a.catalogue().videoByPath(tessaly::catalogueName(video));
    for (const tessaly::CatalogueShard& shard : a.catalogue().shards())
        if (row && shard.id == row->shard) return a.shardPath(shard.file);
    return "";
}

std::map<std::string, std::string> statesOf(const std::string& archive) {
    const tessaly::Archive a(archive, false);
    std::map<std::string, std::string> states;
    for (const tessaly::CatalogueVideo& v : a.catalogue().videos())
        states[fs::path(v.path).filename().string()] = tessaly::videoStateName(v.state);
    return states;
}

// The files of the shards folder against the shards the catalogue names: none missing, none
// left over.
void expectShardsAsCatalogued(const std::string& archive) {
    const tessaly::Archive a(archive, false);
    std::vector<std::string> named, present;
    for (const tessaly::CatalogueShard& shard : a.catalogue().shards()) named.push_back(shard.file);
    for (const auto& e : fs::directory_iterator(fs::path(archive) / "shards")) present.push_back(e.path().filename().string());
    std::sort(named.begin(), named.end());
    std::sort(present.begin(), present.end());
    EXPECT_EQ(present, named);
}

TEST_F(ArchiveStore, WritersDeleteOnlyTheFilesWritersMake) {
    // The shards moved to another disk, as a link, beside the user's own files there.
    const std::string elsewhere = scratch.file("elsewhere");
    fs::create_directories(elsewhere);
    const std::map<std::string, std::string> foreign = {
        {"notes.txt", "my notes"},
        {"holiday.mp4", tessaly::test::readWholeFile(videos->file("other.avi"))},
        {"v0123456789abcdef.shard", "named like a shard, but no shard"},
        {"old.shard.damaged", "kept for a look"},
    };
    for (const auto& [name, bytes] : foreign) tessaly::test::writeWholeFile(elsewhere + "/" + name, bytes);
    const std::string archive = scratch.file("archive");
    ASSERT_EQ(cli({"archive", "create", archive}).exitCode, 0);
    fs::remove(archive + "/shards");
    fs::create_directory_symlink(elsewhere, archive + "/shards");
    ASSERT_EQ(cli({"archive", "add", archive, videos->file("refA.avi"), "--quiet"}).exitCode, 0);

    // What a killed writer leaves: a finished shard nobody names and a temporary file.
    const std::string shard = shardOf(archive, videos->file("refA.avi"));
    fs::copy_file(shard, elsewhere + "/vfedcba9876543210.shard");
    tessaly::test::writeWholeFile(elsewhere + "/.tessaly-abcdefgh12.tmp", "half a shard");
    const RunResult check = cli({"archive", "check", archive});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("orphan\t" + archive + "/shards/vfedcba9876543210.shard"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("foreign\t" + archive + "/shards/notes.txt"), std::string::npos) << check.out;

    ASSERT_EQ(cli({"archive", "add", archive, videos->file("refB.avi"), "--quiet"}).exitCode, 0);
    for (const auto& [name, bytes] : foreign) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(elsewhere + "/" + name));
        EXPECT_EQ(tessaly::test::readWholeFile(elsewhere + "/" + name), bytes);
    }
    EXPECT_FALSE(fs::exists(elsewhere + "/vfedcba9876543210.shard"));
    EXPECT_FALSE(fs::exists(elsewhere + "/.tessaly-abcdefgh12.tmp"));
    EXPECT_EQ(found(archive), (std::vector<std::string>{"refA.avi", "refB.avi"}));
}

// A shard whose samples can no longer be read keeps them on disk: its videos are damaged (list,
// check and search say so), and their shard stays byte for byte, until a repair recovers the
// samples still whole in it or analyses their files again; a video neither way stays damaged.
TEST_F(ArchiveStore, DamagedVideosKeepTheirShardUntilAnalysedAgain) {
    enum class Damage { Head, ShardDeleted, EntryMissing };
    for (const Damage damage : {Damage::Head, Damage::ShardDeleted, Damage::EntryMissing}) {
        for (const bool sourceKept : {true, false}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(damage)) + (sourceKept ? " source kept" : " source gone"));
            const std::string tag = std::to_string(static_cast<int>(damage)) + (sourceKept ? "k" : "g");
            const std::string src = sources("src" + tag);
            // One shard each.
            const std::string archive = archiveOf("a" + tag, {src + "/refA.avi", src + "/refB.avi", src + "/other.avi"},
                                                  {"--shard-mb", "0.01"});
            const std::string shard = shardOf(archive, src + "/refA.avi");
            ASSERT_FALSE(shard.empty());
            switch (damage) {
                case Damage::Head: {
                    std::string bytes = tessaly::test::readWholeFile(shard);
                    bytes[20] ^= 0x01;
                    tessaly::test::writeWholeFile(shard, bytes);
                    break;
                }
                case Damage::ShardDeleted: fs::remove(shard); break;
                case Damage::EntryMissing: {
                    // The catalogue puts refA in refB's shard.
                    const std::string other = fs::path(shardOf(archive, src + "/refB.avi")).filename().string();
                    const std::string sql = "UPDATE videos SET shard = (SELECT id FROM shards WHERE file = '" + other +
                                            "') WHERE path LIKE '%refA.avi'";
                    ASSERT_EQ(std::system(("sqlite3 " + archive + "/catalogue.sqlite \"" + sql + "\"").c_str()), 0);
                    break;
                }
            }
            const std::string damagedBytes = fs::exists(shard) ? tessaly::test::readWholeFile(shard) : "";
            if (!sourceKept) fs::remove(src + "/refA.avi");

            // Adding something else: the damaged video is named, nothing is dropped.
            const RunResult add = cli({"archive", "add", archive, videos->file("stranger.avi"), "--quiet"});
            EXPECT_EQ(add.exitCode, 1) << add.err;
            EXPECT_NE(add.err.find(src + "/refA.avi: damaged: "), std::string::npos) << add.err;
            EXPECT_EQ(statesOf(archive)["refA.avi"], "damaged");
            if (fs::exists(shard) || damage != Damage::ShardDeleted) {
                ASSERT_TRUE(fs::exists(shard));
                EXPECT_EQ(tessaly::test::readWholeFile(shard), damagedBytes);
            }
            const RunResult list = cli({"archive", "list", archive});
            EXPECT_NE(list.out.find("damaged\t"), std::string::npos) << list.out;
            EXPECT_NE(list.out.find("3 searchable"), std::string::npos) << list.out;
            const RunResult check = cli({"archive", "check", archive});
            EXPECT_EQ(check.exitCode, 1);
            EXPECT_NE(check.out.find("damaged\t" + src + "/refA.avi\t"), std::string::npos) << check.out;
            std::string warnings;
            EXPECT_EQ(found(archive, &warnings), (std::vector<std::string>{"refB.avi"}));
            EXPECT_NE(warnings.find("refA.avi: its samples cannot be read"), std::string::npos) << warnings;

            // A repair takes over samples still whole in the damaged shard, then analyses again
            // what it could not recover and whose file is there.
            const RunResult repair = cli({"archive", "repair", archive});
            const bool recoverable = damage != Damage::ShardDeleted;
            if (recoverable || sourceKept) {
                EXPECT_EQ(repair.exitCode, 0) << repair.err;
                EXPECT_NE(repair.err.find(recoverable ? "0 analysed" : "1 analysed"), std::string::npos) << repair.err;
                if (recoverable) {
                    EXPECT_NE(repair.err.find(src + "/refA.avi: recovered: "), std::string::npos) << repair.err;
                }
                EXPECT_EQ(statesOf(archive)["refA.avi"], "done");
                EXPECT_EQ(cli({"archive", "check", archive}).exitCode, 0);
                EXPECT_EQ(found(archive), (std::vector<std::string>{"refA.avi", "refB.avi"}));
                // A damaged shard nobody needs is kept aside under a name no writer deletes.
                if (damage == Damage::Head) {
                    EXPECT_TRUE(fs::exists(shard + ".damaged"));
                }
            } else {
                EXPECT_EQ(repair.exitCode, 1);
                EXPECT_NE(repair.err.find("Its file is gone"), std::string::npos) << repair.err;
                EXPECT_EQ(statesOf(archive)["refA.avi"], "damaged");
            }
        }
    }
}

TEST_F(ArchiveStore, ShardThatCannotBeOpenedNowIsLeftAsItIs) {
    if (!haveStrace()) GTEST_SKIP() << "strace is not installed";
    const std::string archive = archiveOf("archive", {videos->file("refA.avi"), videos->file("refB.avi")});
    const std::string shard = shardOf(archive, videos->file("refA.avi"));
    const std::string bytes = tessaly::test::readWholeFile(shard);
    // Every opening of the shard fails as a flaky disk would; the add's merge must not drop it.
    const RunResult add = traced({"-P", shard, "-e", "trace=openat", "-e", "inject=openat:error=EIO"},
                                 {"archive", "add", archive, videos->file("other.avi"), "--quiet"});
    EXPECT_EQ(add.exitCode, 1) << add.err;
    EXPECT_NE(add.err.find("warning: Shard " + shard + " cannot be opened: Input/output error."), std::string::npos)
        << add.err;
    ASSERT_TRUE(fs::exists(shard));
    EXPECT_EQ(tessaly::test::readWholeFile(shard), bytes);
    const std::map<std::string, std::string> states = statesOf(archive);
    EXPECT_EQ(states, (std::map<std::string, std::string>{{"other.avi", "done"}, {"refA.avi", "done"}, {"refB.avi", "done"}}));
    EXPECT_EQ(found(archive), (std::vector<std::string>{"refA.avi", "refB.avi"}));
}

TEST_F(ArchiveStore, ShardSizeIsKeptForLaterWriters) {
    const std::string archive = archiveOf("archive", {videos->file("refA.avi"), videos->file("refB.avi")}, {"--shard-mb", "0.01"});
    ASSERT_EQ(cli({"archive", "add", archive, videos->file("other.avi"), "--quiet"}).exitCode, 0);
    ASSERT_EQ(cli({"archive", "compact", archive, "--quiet"}).exitCode, 0);
    const tessaly::Archive a(archive, false);
    EXPECT_EQ(a.catalogue().shards().size(), 3u) << "a writer without --shard-mb merged the small shards";
}

TEST_F(ArchiveStore, MergedShardsHoldTheSameVideosBitForBit) {
    const std::string archive =
        archiveOf("archive", {videos->file("refA.avi"), videos->file("refB.avi"), videos->file("other.avi")}, {"--shard-mb", "0.01"});
    const RunResult before = cli({"archive", "search", archive, videos->file("query.avi"), "--format", "json", "--quiet"});
    ASSERT_EQ(cli({"archive", "compact", archive, "--shard-mb", "64", "--quiet"}).exitCode, 0);
    const tessaly::Archive a(archive, false);
    ASSERT_EQ(a.catalogue().shards().size(), 1u);
    EXPECT_EQ(cli({"archive", "check", archive}).exitCode, 0);
    const RunResult after = cli({"archive", "search", archive, videos->file("query.avi"), "--format", "json", "--quiet"});
    EXPECT_EQ(after.out, before.out);
    expectShardsAsCatalogued(archive);
}

// How often each system call happens in a writer's run, to place faults through all of it.
std::map<std::string, int> callCounts(const std::string& straceSummary) {
    std::map<std::string, int> counts;
    std::istringstream lines(straceSummary);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> w{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
        // "% time seconds usecs/call calls [errors] syscall"
        if (w.size() >= 5 && std::isdigit(static_cast<unsigned char>(w[3][0]))) counts[w.back()] = std::stoi(w[3]);
    }
    return counts;
}

// A writer killed, or failing with an I/O error, at moments spread over each system call that
// writes or removes: what was finished before stays readable, nothing but the writer's own
// files is ever removed, and the next plain add finishes with a sound archive.
TEST_F(ArchiveStore, WriterStoppedAtAnySystemCallLosesNothing) {
    if (!haveStrace()) GTEST_SKIP() << "strace is not installed";
    const std::string base = archiveOf("base", {videos->file("refA.avi")});
    const std::vector<std::string> add = {"archive", "add", "ARCHIVE", videos->file("refB.avi"), videos->file("other.avi"),
                                          "--jobs", "1", "--quiet"};
    const auto addTo = [&](const std::string& archive) {
        std::vector<std::string> args = add;
        args[2] = archive;
        return args;
    };
    const std::vector<std::string> calls = {"openat", "write", "pwrite64", "fsync", "fdatasync", "rename", "unlink"};
    std::string traceList;
    for (const std::string& c : calls) traceList += (traceList.empty() ? "" : ",") + c;
    const std::string probe = scratch.file("probe");
    fs::copy(base, probe, fs::copy_options::recursive);
    const std::string table = scratch.file("calls.txt");
    std::vector<std::string> countRun = {"/usr/bin/env", "strace", "-f", "-qq", "-c", "-S", "calls", "-o", table,
                                         "-e", "trace=" + traceList, TESSALY_CLI_PATH};
    const std::vector<std::string> probeArgs = addTo(probe);
    countRun.insert(countRun.end(), probeArgs.begin(), probeArgs.end());
    ASSERT_EQ(tessaly::test::runProgram(countRun, scratch).exitCode, 0);
    const std::map<std::string, int> counts = callCounts(tessaly::test::readWholeFile(table));

    int cases = 0, stopped = 0;
    for (const std::string& call : calls) {
        const int n = counts.count(call) ? counts.at(call) : 0;
        if (n == 0) continue;
        // The sanitizer builds check memory, not system calls: one moment a call is enough there.
        std::vector<int> moments = SANITIZED_BUILD ? std::vector<int>{std::max(1, n / 2)}
                                                   : std::vector<int>{1, std::max(1, n / 2), n};
        moments.erase(std::unique(moments.begin(), moments.end()), moments.end());
        for (const int when : moments) {
            for (const std::string fault : {"signal=KILL", "error=EIO"}) {
                const std::string tag = call + "#" + std::to_string(when) + " " + fault;
                SCOPED_TRACE(tag);
                const std::string archive = scratch.file("case" + std::to_string(cases++));
                fs::copy(base, archive, fs::copy_options::recursive);
                const RunResult faulted = traced(
                    {"-e", "trace=" + call, "-e", "inject=" + call + ":" + fault + ":when=" + std::to_string(when)},
                    addTo(archive));
                stopped += faulted.exitCode != 0;
                // Whatever the writer did, refA stays searchable and nothing it finished is damaged.
                const RunResult check = cli({"archive", "check", archive});
                EXPECT_EQ(check.out.find("damaged\t"), std::string::npos) << check.out;
                EXPECT_EQ(check.out.find("unreadable\t"), std::string::npos) << check.out;
                EXPECT_EQ(statesOf(archive)["refA.avi"], "done");
                // The next add finishes the rest and leaves a sound archive of exactly its own files.
                const RunResult rerun = cli(addTo(archive));
                EXPECT_EQ(rerun.exitCode, 0) << rerun.err;
                EXPECT_EQ(cli({"archive", "check", archive}).exitCode, 0);
                EXPECT_EQ(found(archive), (std::vector<std::string>{"refA.avi", "refB.avi"}));
                expectShardsAsCatalogued(archive);
            }
        }
    }
    EXPECT_GE(cases, SANITIZED_BUILD ? 10 : 30) << tessaly::test::readWholeFile(table);
    // Most faults must have stopped the writer, or the test tried nothing.
    EXPECT_GE(stopped, cases / 2);
}

TEST_F(ArchiveStore, SpecialFilesNamedToAddAreRefusedWithTheirKind) {
    const std::string fifo = scratch.file("pipe.mp4");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string archive = archiveOf("archive", {videos->file("refA.avi")});
    const RunResult add = cli({"archive", "add", archive, fifo, scratch.path(), "--quiet"});
    EXPECT_EQ(add.exitCode, 1);
    EXPECT_NE(add.err.find(fifo + ": Not a video file: it is a FIFO."), std::string::npos) << add.err;
}

}  // namespace
