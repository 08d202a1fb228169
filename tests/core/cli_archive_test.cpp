// `tessaly-cli archive`: a search gives, for every archived video with a match, exactly what
// `compare --method robust` gives for that pair; adding resumes after a kill, skips unchanged
// files and refuses a second writer; damaged shards cost only their own videos; a full disk
// ends an add with a clear error and loses nothing; the MPI program prints the same report
// with any number of ranks, and fills an archive as the local add does; a merge of archives
// gives the archive one add of all their files gives.
#include "HostileInputs.h"
#include "SceneFootage.h"
#include "TestSupport.h"

#include "analysis/VideoAnalysis.h"
#include "archive/Archive.h"
#include "archive/ArchiveSearch.h"
#include "methods/robust/RobustComparison.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tessaly::test::Piece;
using tessaly::test::RunResult;
using tessaly::test::TempDir;

const cv::Size SIZE(160, 90);

std::vector<std::string> referenceNames() { return {"refA.avi", "refB.avi", "other1.avi", "other2.avi"}; }

class ArchiveCli : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        videos = new TempDir();
        using tessaly::test::writeClip;
        writeClip(videos->file("refA.avi"), 25.0, SIZE, {{1, 0, 4}, {2, 0, 4}, {3, 0, 4}});
        writeClip(videos->file("refB.avi"), 25.0, SIZE, {{4, 0, 4}, {5, 0, 4}, {6, 0, 4}});
        // Distractors: scenes of their own.
        writeClip(videos->file("other1.avi"), 25.0, SIZE, {{7, 0, 5}, {8, 0, 5}});
        writeClip(videos->file("other2.avi"), 30.0, SIZE, {{10, 0, 5}, {11, 0, 5}});
        // At 30 fps: a foreign scene, the middle of refA's second scene, then refB's third.
        writeClip(videos->file("query.avi"), 30.0, SIZE, {{9, 0, 3}, {2, 0.5, 3.5}, {6, 0.5, 3.5}});
        // Matches nothing.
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

    // A new archive holding every reference, each in a shard of its own (no merging).
    std::string fullArchive(const std::string& name = "archive") const {
        const std::string dir = scratch.file(name);
        EXPECT_EQ(cli({"archive", "create", dir}).exitCode, 0);
        std::vector<std::string> args = {"archive", "add", dir, "--jobs", "2", "--quiet", "--shard-mb", "0.01"};
        for (const std::string& n : referenceNames()) args.push_back(videos->file(n));
        const RunResult add = cli(args);
        EXPECT_EQ(add.exitCode, 0) << add.err;
        return dir;
    }

    json searchJson(const std::string& archive, const std::string& query, const std::string& sensitivity = "0.5") const {
        const RunResult run =
            cli({"archive", "search", archive, query, "--format", "json", "--quiet", "--sensitivity", sensitivity});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return json::parse(run.out);
    }

    static std::vector<std::string> shardFiles(const std::string& archive) {
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(fs::path(archive) / "shards")) files.push_back(e.path().string());
        std::sort(files.begin(), files.end());
        return files;
    }

    static TempDir* videos;
    TempDir scratch;
};

TempDir* ArchiveCli::videos = nullptr;

// The segments of one reference in a search report, keyed by its file name.
std::map<std::string, json> hitsByName(const json& report) {
    std::map<std::string, json> hits;
    for (const json& r : report["references"]) hits[fs::path(r["path"].get<std::string>()).filename().string()] = r;
    return hits;
}

TEST_F(ArchiveCli, SearchGivesEveryMatchingReferenceWithItsPairwiseSegments) {
    const std::string archive = fullArchive();
    // The query as a video and as its robust document, at the default and a stricter setting.
    const std::string document = scratch.file("query.yml");
    ASSERT_EQ(cli({"analyze", videos->file("query.avi"), "-o", document, "--method", "robust", "--quiet"}).exitCode, 0);
    for (const std::string& query : {videos->file("query.avi"), document}) {
        for (const std::string sensitivity : {"0.5", "0.8"}) {
            SCOPED_TRACE(query + " at " + sensitivity);
            const std::map<std::string, json> hits = hitsByName(searchJson(archive, query, sensitivity));
            int matching = 0;
            for (const std::string& name : referenceNames()) {
                const RunResult pair = cli({"compare", videos->file(name), query, "--method", "robust", "--format",
                                            "json", "--quiet", "--sensitivity", sensitivity});
                ASSERT_EQ(pair.exitCode, 0) << pair.err;
                const json expected = json::parse(pair.out)["segments"];
                if (expected.empty()) {
                    EXPECT_EQ(hits.count(name), 0u) << name;
                    continue;
                }
                ++matching;
                ASSERT_EQ(hits.count(name), 1u) << name;
                const json& got = hits.at(name)["segments"];
                ASSERT_EQ(got.size(), expected.size()) << name;
                for (std::size_t i = 0; i < got.size(); ++i)
                    for (const char* key : {"startRef", "endRef", "startQuery", "endQuery", "confidence"})
                        EXPECT_EQ(got[i][key], expected[i][key]) << name << " segment " << i << " " << key;
            }
            // The two copies are found; the distractors are not.
            EXPECT_EQ(matching, 2);
            EXPECT_EQ(hits.size(), 2u);
        }
    }
}

TEST_F(ArchiveCli, HitsComeBestFirstAndTopKeepsTheBest) {
    const std::string archive = fullArchive();
    const json all = searchJson(archive, videos->file("query.avi"));
    ASSERT_EQ(all["references"].size(), 2u);
    const json& refs = all["references"];
    for (const json& r : refs) {
        EXPECT_GT(r["matchedShare"].get<double>(), 0.2);
        EXPECT_LT(r["matchedShare"].get<double>(), 0.7);
    }
    const RunResult top = cli({"archive", "search", archive, videos->file("query.avi"), "--top", "1", "--quiet"});
    ASSERT_EQ(top.exitCode, 0) << top.err;
    EXPECT_NE(top.out.find("1. " + refs[0]["path"].get<std::string>()), std::string::npos) << top.out;
    EXPECT_EQ(top.out.find("2. "), std::string::npos) << top.out;
    EXPECT_NE(top.out.find("1 reference matches"), std::string::npos) << top.out;

    const RunResult csv = cli({"archive", "search", archive, videos->file("query.avi"), "--format", "csv", "--quiet"});
    ASSERT_EQ(csv.exitCode, 0);
    EXPECT_EQ(csv.out.rfind("rank,reference,matchedShare,startRef", 0), 0u) << csv.out;

    const json none = searchJson(archive, videos->file("stranger.avi"));
    EXPECT_TRUE(none["references"].empty()) << none.dump();
}

TEST_F(ArchiveCli, AddSkipsUnchangedFilesAndAnalysesChangedOnesAgain) {
    const std::string archive = scratch.file("archive");
    ASSERT_EQ(cli({"archive", "create", archive}).exitCode, 0);
    const std::string folder = scratch.file("incoming");
    fs::create_directories(folder + "/sub");
    fs::copy_file(videos->file("refA.avi"), folder + "/a.avi");
    fs::copy_file(videos->file("other1.avi"), folder + "/sub/b.avi");
    tessaly::test::writeWholeFile(folder + "/notes.txt", "not a video");

    const RunResult first = cli({"archive", "add", archive, folder});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_NE(first.err.find("2 analysed"), std::string::npos) << first.err;

    // Touched with the same bytes: not analysed; content changed: analysed again; one removed.
    fs::last_write_time(folder + "/a.avi", fs::file_time_type::clock::now());
    fs::copy_file(videos->file("refB.avi"), folder + "/sub/b.avi", fs::copy_options::overwrite_existing);
    const RunResult second = cli({"archive", "add", archive, folder});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_NE(second.err.find("1 analysed"), std::string::npos) << second.err;
    EXPECT_NE(second.err.find("1 unchanged"), std::string::npos) << second.err;
    // b.avi now holds refB: the query's refB stretch is found in it.
    EXPECT_EQ(hitsByName(searchJson(archive, videos->file("query.avi"))).count("b.avi"), 1u);

    fs::remove(folder + "/a.avi");
    const RunResult third = cli({"archive", "add", archive, folder});
    EXPECT_NE(third.err.find(folder + "/a.avi: missing"), std::string::npos) << third.err;

    const RunResult removed = cli({"archive", "remove", archive, folder + "/a.avi", folder + "/never.avi"});
    EXPECT_EQ(removed.exitCode, 1);
    EXPECT_NE(removed.err.find("never.avi: not in the archive."), std::string::npos) << removed.err;
    const RunResult list = cli({"archive", "list", archive});
    ASSERT_EQ(list.exitCode, 0);
    EXPECT_EQ(list.out.find("a.avi"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("1 videos, 1 searchable"), std::string::npos) << list.out;
}

// The samples of removed and re-analysed videos do not stay in the shards for ever: a shard of
// which more than a quarter is dead is rewritten by the next add or remove, `archive compact`
// reclaims the rest, and the searches of the videos that stay give the same results throughout.
TEST_F(ArchiveCli, RemovedAndReanalysedVideosGiveTheirSpaceBack) {
    const std::string archive = scratch.file("archive");
    ASSERT_EQ(cli({"archive", "create", archive}).exitCode, 0);
    const std::string folder = scratch.file("incoming");
    fs::create_directories(folder);
    const std::map<std::string, std::string> copies = {
        {"a.avi", "refA.avi"}, {"b.avi", "refB.avi"}, {"c.avi", "other1.avi"}, {"d.avi", "other2.avi"}};
    for (const auto& [name, source] : copies) fs::copy_file(videos->file(source), folder + "/" + name);
    auto shardBytes = [&] {
        std::uintmax_t bytes = 0;
        for (const std::string& shard : shardFiles(archive)) bytes += fs::file_size(shard);
        return bytes;
    };
    auto add = [&] {
        // 40 KB shards: the four videos (about 8 KB each) merge into one that is not small.
        const RunResult run = cli({"archive", "add", archive, folder, "--quiet", "--shard-mb", "0.04"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
    };
    // What was found; the count of videos searched changes as videos go.
    auto search = [&] { return searchJson(archive, videos->file("query.avi"))["references"]; };
    add();
    ASSERT_EQ(shardFiles(archive).size(), 1u);
    const std::uintmax_t whole = shardBytes();
    const json expected = search();
    ASSERT_EQ(expected.size(), 2u);

    // Two of the four analysed again after a change, three times over: the archive keeps about
    // its size instead of growing by half each time.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const char* sources[] = {"other2.avi", "other1.avi"};
        fs::copy_file(videos->file(sources[round % 2]), folder + "/c.avi", fs::copy_options::overwrite_existing);
        fs::copy_file(videos->file(sources[(round + 1) % 2]), folder + "/d.avi", fs::copy_options::overwrite_existing);
        add();
        EXPECT_LE(shardBytes(), whole + whole / 10);
        EXPECT_EQ(search(), expected);
    }

    // One video of four removed is under a quarter of the shard: it stays until compacted.
    const std::uintmax_t beforeRemove = shardBytes();
    ASSERT_EQ(cli({"archive", "remove", archive, folder + "/c.avi"}).exitCode, 0);
    EXPECT_EQ(shardBytes(), beforeRemove);
    const RunResult compact = cli({"archive", "compact", archive});
    ASSERT_EQ(compact.exitCode, 0) << compact.err;
    EXPECT_NE(compact.err.find("(before "), std::string::npos) << compact.err;
    const std::uintmax_t threeOfFour = shardBytes();
    EXPECT_LT(threeOfFour, beforeRemove * 85 / 100);
    EXPECT_EQ(search(), expected);

    // A second one removed is a third of what is left: reclaimed at once.
    ASSERT_EQ(cli({"archive", "remove", archive, folder + "/d.avi"}).exitCode, 0);
    EXPECT_LT(shardBytes(), threeOfFour * 75 / 100);
    EXPECT_EQ(search(), expected);
    const RunResult list = cli({"archive", "list", archive});
    EXPECT_NE(list.out.find("2 videos, 2 searchable"), std::string::npos) << list.out;
}

TEST_F(ArchiveCli, BadFilesAreReportedByNameAndTheRestAdded) {
    const std::string archive = scratch.file("archive");
    ASSERT_EQ(cli({"archive", "create", archive}).exitCode, 0);
    const std::string junk = scratch.file("junk.mp4");
    tessaly::test::writeWholeFile(junk, std::string(4096, 'x'));
    const RunResult add =
        cli({"archive", "add", archive, junk, scratch.file("absent.avi"), videos->file("refA.avi"), "--jobs", "2"});
    EXPECT_EQ(add.exitCode, 1);
    EXPECT_NE(add.err.find("tessaly-cli: " + junk + ": "), std::string::npos) << add.err;
    EXPECT_NE(add.err.find("absent.avi: No such file or folder."), std::string::npos) << add.err;
    EXPECT_NE(add.err.find("1 analysed"), std::string::npos) << add.err;
    const RunResult list = cli({"archive", "list", archive});
    EXPECT_NE(list.out.find("failed\t"), std::string::npos) << list.out;
    EXPECT_EQ(hitsByName(searchJson(archive, videos->file("query.avi"))).count("refA.avi"), 1u);
}

TEST_F(ArchiveCli, WrongFoldersAndNewerCataloguesAreRefused) {
    struct Case {
        const char* name;
        std::function<std::string()> make;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"missing folder", [&] { return scratch.file("nowhere"); }, "is not an archive: there is no such folder."},
        {"plain folder",
         [&] {
             fs::create_directories(scratch.file("plain"));
             return scratch.file("plain");
         },
         "is not an archive (it has no catalogue.sqlite"},
        {"catalogue of something else",
         [&] {
             const std::string dir = scratch.file("fake");
             fs::create_directories(dir + "/shards");
             tessaly::test::writeWholeFile(dir + "/catalogue.sqlite", "SQLite format 3 but not really");
             return dir;
         },
         ""},
        {"newer catalogue",
         [&] {
             const std::string dir = scratch.file("newer");
             EXPECT_EQ(cli({"archive", "create", dir}).exitCode, 0);
             const RunResult set = tessaly::test::runProgram(
                 {"sqlite3", dir + "/catalogue.sqlite", "UPDATE meta SET value = '99' WHERE key = 'format'"}, scratch);
             EXPECT_EQ(set.exitCode, 0) << set.err;
             return dir;
         },
         "was written by a newer version of Tessaly (format 99; this version reads up to 1)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = c.make();
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"archive", "search", dir, videos->file("query.avi"), "--quiet"},
              std::vector<std::string>{"archive", "add", dir, videos->file("refA.avi")},
              std::vector<std::string>{"archive", "list", dir}}) {
            const RunResult run = cli(args);
            EXPECT_EQ(run.exitCode, 1) << args[1];
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("\n"), run.err.size() - 1) << "one line: " << run.err;
        }
    }
    // Creating over a folder in use is refused too.
    const RunResult over = cli({"archive", "create", videos->path()});
    EXPECT_EQ(over.exitCode, 1);
    EXPECT_NE(over.err.find("the folder exists and is not empty."), std::string::npos) << over.err;
}

TEST_F(ArchiveCli, DamagedShardsAreReportedAndTheRestIsSearched) {
    enum class Damage { IndexByte, DetailByte, Truncated, Head };
    for (const Damage damage : {Damage::IndexByte, Damage::DetailByte, Damage::Truncated, Damage::Head}) {
        SCOPED_TRACE(static_cast<int>(damage));
        const std::string archive = fullArchive("archive" + std::to_string(static_cast<int>(damage)));
        ASSERT_EQ(shardFiles(archive).size(), 4u);
        std::string damagedName;
        // Shard names are random: damage each in turn until one of the two copies is hidden; the
        // other must still be found, and the warning must name the hidden one.
        for (const std::string& shard : shardFiles(archive)) {
            const std::string original = tessaly::test::readWholeFile(shard);
            std::string damaged = original;
            switch (damage) {
                case Damage::IndexByte: damaged[64 + 64 + 100] ^= 0x5A; break;
                case Damage::DetailByte: damaged[damaged.size() - 20] ^= 0x5A; break;
                case Damage::Truncated: damaged.resize(damaged.size() / 2); break;
                case Damage::Head: damaged[12] ^= 0x01; break;
            }
            tessaly::test::writeWholeFile(shard, damaged);
            const RunResult run =
                cli({"archive", "search", archive, videos->file("query.avi"), "--format", "json", "--quiet"});
            EXPECT_EQ(run.exitCode, 0) << run.err;
            // Every search reads the index and the head; the samples behind them only for candidates.
            if (damage == Damage::IndexByte || damage == Damage::Head) {
                EXPECT_NE(run.err.find("warning: Shard " + shard), std::string::npos) << run.err;
            }
            const std::map<std::string, json> hits = hitsByName(json::parse(run.out));
            tessaly::test::writeWholeFile(shard, original);
            if (hits.size() == 1) {
                damagedName = hits.count("refA.avi") ? "refB.avi" : "refA.avi";
                EXPECT_NE(run.err.find(shard), std::string::npos) << run.err;
                EXPECT_NE(run.err.find(damagedName), std::string::npos) << "the warning names the video: " << run.err;
                break;
            }
            if (damage == Damage::DetailByte || damage == Damage::Truncated) {
                EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
            }
            EXPECT_EQ(hits.size(), 2u);
        }
        EXPECT_FALSE(damagedName.empty()) << "damaging a copy's shard hid it";
    }
}

TEST_F(ArchiveCli, SecondWriterIsRefusedWhileTheFirstHoldsTheArchive) {
    const std::string archive = scratch.file("archive");
    ASSERT_EQ(cli({"archive", "create", archive}).exitCode, 0);
    {
        tessaly::ArchiveLock held(archive);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"archive", "add", archive, videos->file("refA.avi")},
              std::vector<std::string>{"archive", "remove", archive, videos->file("refA.avi")}}) {
            const RunResult run = cli(args);
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_NE(run.err.find("Another process is changing the archive"), std::string::npos) << run.err;
        }
        // Readers go on.
        EXPECT_EQ(cli({"archive", "list", archive}).exitCode, 0);
    }
    EXPECT_EQ(cli({"archive", "add", archive, videos->file("refA.avi"), "--quiet"}).exitCode, 0);
}

pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int doneCount(const std::string& archive) {
    try {
        const tessaly::Archive a(archive, false);
        int done = 0;
        for (const tessaly::CatalogueVideo& v : a.catalogue().videos()) done += v.state == tessaly::VideoState::Done;
        return done;
    } catch (const cv::Exception&) {
        return 0;
    }
}

TEST_F(ArchiveCli, KilledAddLeavesAConsistentArchiveAndARerunFinishesIt) {
    const std::string archive = scratch.file("archive");
    ASSERT_EQ(cli({"archive", "create", archive}).exitCode, 0);
    std::vector<std::string> args = {TESSALY_CLI_PATH, "archive", "add", archive, "--quiet"};
    for (const std::string& n : referenceNames()) args.push_back(videos->file(n));
    const pid_t pid = spawn(args);
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (doneCount(archive) < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const int doneBefore = doneCount(archive);
    ASSERT_GE(doneBefore, 1);

    // What was finished is searchable as it is.
    const RunResult early = cli({"archive", "search", archive, videos->file("query.avi"), "--quiet"});
    EXPECT_EQ(early.exitCode, 0) << early.err;
    EXPECT_EQ(early.err.find("warning"), std::string::npos) << early.err;

    args.erase(args.begin());
    args.erase(std::find(args.begin(), args.end(), "--quiet"));
    const RunResult rerun = cli(args);
    ASSERT_EQ(rerun.exitCode, 0) << rerun.err;
    const int analysedAgain = 4 - doneBefore;
    EXPECT_NE(rerun.err.find(std::to_string(analysedAgain) + " analysed"), std::string::npos) << rerun.err;
    EXPECT_NE(rerun.err.find(std::to_string(doneBefore) + " unchanged"), std::string::npos) << rerun.err;
    EXPECT_EQ(doneCount(archive), 4);
    // No file is left that the catalogue does not name.
    const tessaly::Archive a(archive, false);
    EXPECT_EQ(shardFiles(archive).size(), a.catalogue().shards().size());
    EXPECT_EQ(hitsByName(searchJson(archive, videos->file("query.avi"))).size(), 2u);
}

// A small tmpfs when this process may mount one (root); the archive lives on it.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& folder) : folder(folder) {
        fs::create_directories(folder);
        mounted = ::system(("mount -t tmpfs -o size=512k tmpfs " + folder + " 2>/dev/null").c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted) (void)::system(("umount " + folder).c_str());
    }
    bool mounted = false;

private:
    std::string folder;
};

TEST_F(ArchiveCli, FullDiskEndsTheAddClearlyAndLosesNothing) {
    const SmallDisk disk(scratch.file("disk"));
    if (!disk.mounted) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    const std::string archive = scratch.file("disk/archive");
    ASSERT_EQ(cli({"archive", "create", archive}).exitCode, 0);
    ASSERT_EQ(cli({"archive", "add", archive, videos->file("refA.avi"), "--quiet"}).exitCode, 0);
    const json before = searchJson(archive, videos->file("query.avi"));
    // Fill the disk but for a few kilobytes.
    const std::string filler = scratch.file("disk/filler");
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(4096, 'f');
        while (out.write(block.data(), block.size())) {
        }
    }
    fs::resize_file(filler, fs::file_size(filler) - 8192);
    const RunResult full = cli({"archive", "add", archive, videos->file("refB.avi"), videos->file("other1.avi"), "--quiet"});
    EXPECT_EQ(full.exitCode, 1) << full.err;
    EXPECT_TRUE(full.err.find("No space left on device") != std::string::npos ||
                full.err.find("database or disk is full") != std::string::npos)
        << full.err;
    // The archive still opens and holds what it held; with room again the add completes.
    EXPECT_EQ(searchJson(archive, videos->file("query.avi")), before);
    fs::remove(filler);
    const RunResult rerun = cli({"archive", "add", archive, videos->file("refB.avi"), videos->file("other1.avi")});
    EXPECT_EQ(rerun.exitCode, 0) << rerun.err;
    EXPECT_EQ(hitsByName(searchJson(archive, videos->file("query.avi"))).size(), 2u);
    EXPECT_EQ(fs::directory_iterator(archive + "/shards") == fs::directory_iterator(), false);
}

// The shard file of the video whose file name is `name`, as the catalogue names it.
std::string shardFileOf(const std::string& archive, const std::string& name, const TempDir& scratch) {
    const RunResult run = tessaly::test::runProgram(
        {"sqlite3", archive + "/catalogue.sqlite",
         "SELECT s.file FROM shards s JOIN videos v ON v.shard = s.id WHERE v.path LIKE '%/" + name + "'"},
        scratch);
    std::string file = run.out;
    while (!file.empty() && file.back() == '\n') file.pop_back();
    return file;
}

void sql(const std::string& archive, const std::string& statement, const TempDir& scratch) {
    const RunResult run = tessaly::test::runProgram({"sqlite3", archive + "/catalogue.sqlite", statement}, scratch);
    ASSERT_EQ(run.exitCode, 0) << statement << ": " << run.err;
}

// Whatever is wrong with refA's shard or catalogue row, the search ends, finds refB, and names
// refA in a warning: no searchable video is left out in silence, and nothing hangs.
TEST_F(ArchiveCli, EveryVideoASearchCannotReadIsNamed) {
    const std::string pristine = fullArchive("pristine");
    const std::string refBShard = shardFileOf(pristine, "refB.avi", scratch);
    struct Case {
        const char* name;
        std::function<void(const std::string& archive, const std::string& shardFile)> damage;
        const char* warning;
    };
    const std::vector<Case> cases = {
        {"shard replaced by a FIFO",
         [&](const std::string& archive, const std::string& shard) {
             fs::remove(archive + "/shards/" + shard);
             ASSERT_EQ(::mkfifo((archive + "/shards/" + shard).c_str(), 0600), 0);
         },
         "is a FIFO, not a regular file. Not searched: "},
        {"catalogue naming a FIFO outside the archive",
         [&](const std::string& archive, const std::string&) {
             const std::string fifo = scratch.file("outside.fifo");
             ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
             sql(archive,
                 "UPDATE shards SET file = '" + fifo +
                     "' WHERE id = (SELECT shard FROM videos WHERE path LIKE '%/refA.avi')",
                 scratch);
         },
         "outside.fifo, which is not a file in "},
        {"catalogue naming a file up the tree",
         [&](const std::string& archive, const std::string& shard) {
             sql(archive, "UPDATE shards SET file = '../catalogue.sqlite' WHERE file = '" + shard + "'", scratch);
         },
         "../catalogue.sqlite, which is not a file in "},
        {"row pointing to a shard the catalogue does not list",
         [&](const std::string& archive, const std::string&) {
             sql(archive, "UPDATE videos SET shard = 999 WHERE path LIKE '%/refA.avi'", scratch);
         },
         "in shard 999, which it does not list; that video was not searched."},
        {"row pointing to a shard without it",
         [&](const std::string& archive, const std::string&) {
             sql(archive, "UPDATE videos SET shard = (SELECT id FROM shards WHERE file = '" + refBShard +
                              "') WHERE path LIKE '%/refA.avi'",
                 scratch);
         },
         "the shard's table has no entry for it; that video was not searched."},
        {"row of a state no writer writes",
         [&](const std::string& archive, const std::string&) {
             sql(archive, "UPDATE videos SET state = 'DONE' WHERE path LIKE '%/refA.avi'", scratch);
         },
         "its state 'DONE' is none of pending, done, failed, damaged; that video was not searched."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = scratch.file(std::string("case-") + std::to_string(&c - cases.data()));
        fs::copy(pristine, archive, fs::copy_options::recursive);
        c.damage(archive, shardFileOf(archive, "refA.avi", scratch));
        const RunResult run = tessaly::test::runProgram(
            {TESSALY_CLI_PATH, "archive", "search", archive, videos->file("query.avi"), "--format", "json", "--quiet"},
            scratch, std::chrono::seconds(60));
        ASSERT_FALSE(run.timedOut);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::map<std::string, json> hits = hitsByName(json::parse(run.out));
        EXPECT_EQ(hits.count("refB.avi"), 1u);
        EXPECT_EQ(hits.count("refA.avi"), 0u);
        EXPECT_NE(run.err.find("warning: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(videos->file("refA.avi")), std::string::npos) << "the warning names it: " << run.err;
        const RunResult list = cli({"archive", "list", archive});
        EXPECT_EQ(list.exitCode, 0) << list.err;
    }
}

// A document of another sampling rate than the robust method's is refused when added, with the
// sentence that says so, and the rest of the add goes on.
TEST_F(ArchiveCli, DocumentsOfAnotherSamplingRateAreRefusedWhenAdded) {
    const std::string document = scratch.file("refA.yml");
    ASSERT_EQ(cli({"analyze", videos->file("refA.avi"), "-o", document, "--method", "robust", "--quiet"}).exitCode, 0);
    std::string text = tessaly::test::readWholeFile(document);
    const std::size_t rate = text.find("rate: 5.");
    ASSERT_NE(rate, std::string::npos) << text.substr(0, 400);
    text.replace(rate, 8, "rate: 10.");
    const std::string tenPerSecond = scratch.file("refA10.yml");
    tessaly::test::writeWholeFile(tenPerSecond, text);
    const std::string archive = scratch.file("archive");
    ASSERT_EQ(cli({"archive", "create", archive}).exitCode, 0);
    const RunResult add = cli({"archive", "add", archive, tenPerSecond, videos->file("refB.avi"), "--quiet"});
    EXPECT_EQ(add.exitCode, 1);
    EXPECT_NE(add.err.find(tenPerSecond + ": An archive holds robust hash documents of 5 samples/s, as the robust "
                                          "method analyses videos; this one holds robust hash (type 8, 10 samples/s)."),
              std::string::npos)
        << add.err;
    EXPECT_EQ(hitsByName(searchJson(archive, videos->file("query.avi"))).count("refB.avi"), 1u);
    // Nor is such a query searched against samples of another rate.
    const RunResult query = cli({"archive", "search", archive, tenPerSecond, "--quiet"});
    EXPECT_EQ(query.exitCode, 1);
    EXPECT_NE(query.err.find("the query holds robust hash (type 8, 10 samples/s)."), std::string::npos) << query.err;
}

// A folder mounted read-only, a folder of another user: readers open the catalogue without
// writing anything, see what a writer committed, and print what they print anywhere.
TEST_F(ArchiveCli, ReadersNeedNoWriteAccess) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount and to run a reader as another user";
    const std::string archive = fullArchive();
    const std::string query = videos->file("query.avi");
    const RunResult expected = cli({"archive", "search", archive, query, "--format", "json", "--quiet"});
    ASSERT_EQ(expected.exitCode, 0) << expected.err;
    const RunResult expectedList = cli({"archive", "list", archive});
    auto leftFiles = [&] {
        return fs::exists(archive + "/catalogue.sqlite-wal") || fs::exists(archive + "/catalogue.sqlite-shm");
    };
    for (const char* leftover : {"-wal", "-shm"}) fs::remove(archive + "/catalogue.sqlite" + leftover);

    const std::string view = scratch.file("view");
    fs::create_directories(view);
    if (::system(("mount --bind " + archive + " " + view + " && mount -o remount,bind,ro " + view).c_str()) == 0) {
        const RunResult run = cli({"archive", "search", view, query, "--format", "json", "--quiet"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(json::parse(run.out)["references"], json::parse(expected.out)["references"]);
        const RunResult list = cli({"archive", "list", view});
        EXPECT_EQ(list.exitCode, 0) << list.err;
        EXPECT_EQ(list.out, expectedList.out);
        (void)::system(("umount " + view).c_str());
    } else {
        ADD_FAILURE() << "cannot bind-mount " << archive << " read-only";
    }

    // As user nobody, who may read but not write anything of the archive's.
    for (const std::string& dir : {scratch.path(), videos->path()}) fs::permissions(dir, fs::perms(0755));
    for (const auto& entry : fs::recursive_directory_iterator(archive))
        fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
    const std::vector<std::string> asNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                               TESSALY_CLI_PATH, "archive"};
    auto nobody = [&](std::vector<std::string> args) {
        args.insert(args.begin(), asNobody.begin(), asNobody.end());
        return tessaly::test::runProgram(args, scratch);
    };
    const RunResult search = nobody({"search", archive, query, "--format", "json", "--quiet"});
    EXPECT_EQ(search.exitCode, 0) << search.err;
    EXPECT_EQ(search.out, expected.out);
    EXPECT_EQ(nobody({"list", archive}).out, expectedList.out);
    EXPECT_FALSE(leftFiles()) << "a reader made files in the archive";

    // A writer's connection open with a change in its log: the reader sees the change.
    tessaly::Archive writer(archive, true);
    writer.catalogue().claimVideo("/nowhere/new.avi");
    const RunResult list = nobody({"list", archive});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_NE(list.out.find("pending\t0.0 s\t0 samples\t/nowhere/new.avi"), std::string::npos) << list.out;

    // The same log without its index, where nothing may be written: the change cannot be read
    // in, and the archive is refused rather than shown as it was before the change.
    const std::string copy = scratch.file("copy");
    fs::create_directories(copy + "/shards");
    for (const char* name : {"/catalogue.sqlite", "/catalogue.sqlite-wal"}) fs::copy_file(archive + name, copy + name);
    ASSERT_GT(fs::file_size(copy + "/catalogue.sqlite-wal"), 0u);
    if (::system(("mount --bind " + copy + " " + view + " && mount -o remount,bind,ro " + view).c_str()) == 0) {
        const RunResult refused = cli({"archive", "list", view});
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_NE(refused.err.find("-wal holds committed changes that only a process allowed to write the folder"),
                  std::string::npos)
            << refused.err;
        (void)::system(("umount " + view).c_str());
    }
}

// File names are bytes: a JSON report writes one that is not UTF-8 readable (U+FFFD for each
// byte that is not) and exact (its bytes in hex), as compare's JSON report does.
TEST_F(ArchiveCli, JsonReportsKeepNamesThatAreNotUtf8) {
    const std::string folder = scratch.file("incoming");
    fs::create_directories(folder);
    const std::string odd = folder + "/ref\xff" "A.avi";
    fs::copy_file(videos->file("refA.avi"), odd);
    const std::string archive = scratch.file("archive");
    ASSERT_EQ(cli({"archive", "create", archive}).exitCode, 0);
    ASSERT_EQ(cli({"archive", "add", archive, folder, "--quiet"}).exitCode, 0);
    auto hexOf = [](const std::string& bytes) {
        std::string hex;
        char two[3];
        for (const unsigned char c : bytes) {
            std::snprintf(two, sizeof two, "%02x", c);
            hex += two;
        }
        return hex;
    };
    const json report = searchJson(archive, videos->file("query.avi"));
    ASSERT_EQ(report["references"].size(), 1u) << report.dump();
    const json& hit = report["references"][0];
    EXPECT_EQ(hit["path"], folder + "/ref\xEF\xBF\xBD" "A.avi");
    EXPECT_EQ(hit["pathBytes"], hexOf(odd));
    EXPECT_FALSE(report["query"].contains("pathBytes")) << "only names that are not UTF-8 carry their bytes";
    const RunResult pair =
        cli({"compare", odd, videos->file("query.avi"), "--method", "robust", "--format", "json", "--quiet"});
    ASSERT_EQ(pair.exitCode, 0) << pair.err;
    const json compared = json::parse(pair.out);
    EXPECT_EQ(compared["reference"]["path"], hit["path"]);
    EXPECT_EQ(compared["reference"]["pathBytes"], hit["pathBytes"]);
}

// CLI::Range lets NaN through; every number an archive command takes must be a finite one.
TEST_F(ArchiveCli, NonFiniteNumbersAreRefused) {
    const std::string archive = fullArchive();
    const std::vector<std::vector<std::string>> commands = {
        {"archive", "search", archive, videos->file("query.avi"), "-s", "nan"},
        {"archive", "search", archive, videos->file("query.avi"), "--sensitivity", "-NaN"},
        {"archive", "add", archive, videos->file("stranger.avi"), "--shard-mb", "nan"},
        {"archive", "compact", archive, "--shard-mb", "NAN"},
    };
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[1] + " " + args[args.size() - 2]);
        const RunResult run = cli(args);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_NE(run.err.find("must be a number from"), std::string::npos) << run.err;
    }
    EXPECT_NE(cli({"archive", "list", archive}).out.find("4 videos, 4 searchable"), std::string::npos);
}

// A compaction that merges the shards between the search's reading of the catalogue and its
// opening of the shard files (the hook runs a real `archive compact` there) costs nothing: the
// search reads the catalogue again and finds the videos in the merged shard. A shard that is
// gone while the catalogue still names it is reported.
TEST_F(ArchiveCli, ASearchOverlappingACompactionMissesNothing) {
    const cv::Ptr<tessaly::VideoSequenceData> query =
        tessaly::analyseFile(videos->file("query.avi"), *tessaly::makeRobustDataSource()).data;
    for (const bool compact : {true, false}) {
        SCOPED_TRACE(compact ? "compacted" : "deleted");
        const std::string dir = fullArchive(compact ? "compacted" : "deleted");
        const std::string refAShard = dir + "/shards/" + shardFileOf(dir, "refA.avi", scratch);
        const std::vector<std::string> before = shardFiles(dir);
        ASSERT_EQ(before.size(), 4u);
        const tessaly::Archive archive(dir, false);
        tessaly::SearchOptions options;
        options.afterCatalogueRead = [&] {
            if (compact) {
                const RunResult run = cli({"archive", "compact", dir, "--shard-mb", "1", "--quiet"});
                ASSERT_EQ(run.exitCode, 0) << run.err;
                ASSERT_EQ(shardFiles(dir).size(), 1u);
                ASSERT_FALSE(fs::exists(before[0]));
            } else {
                fs::remove(refAShard);
            }
        };
        const tessaly::SearchOutcome outcome = tessaly::searchArchive(archive, *query, options);
        std::set<std::string> found;
        for (const tessaly::ArchiveHit& hit : outcome.hits) found.insert(fs::path(hit.path).filename().string());
        if (compact) {
            EXPECT_TRUE(outcome.problems.empty()) << outcome.problems.front();
            EXPECT_EQ(found, (std::set<std::string>{"refA.avi", "refB.avi"}));
            EXPECT_EQ(outcome.statistics.videosSearched, 4u);
        } else {
            ASSERT_EQ(outcome.problems.size(), 1u);
            EXPECT_EQ(outcome.problems[0], "Shard " + refAShard +
                                               " cannot be opened: No such file or directory. Not searched: " +
                                               videos->file("refA.avi") + ".");
            EXPECT_EQ(found, (std::set<std::string>{"refB.avi"}));
        }
    }
}

#ifdef TESSALY_ARCHIVE_MPI_PATH
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED_BUILD = true;
#else
constexpr bool SANITIZED_BUILD = false;
#endif

TEST_F(ArchiveCli, MpiSearchPrintsTheSameReportWithOneTwoAndFourRanks) {
    // Open MPI's start-up keeps allocations it never frees and runs code no sanitizer sees, so a
    // sanitized rank would fail on the library, not on the search; the search itself runs under
    // the sanitizers through the command line above.
    if (SANITIZED_BUILD) GTEST_SKIP() << "Open MPI ranks are not run in sanitizer builds";
    if (tessaly::test::runProgram({"sh", "-c", "command -v mpirun"}, scratch).exitCode != 0)
        GTEST_SKIP() << "mpirun is not installed (scripts/install-deps installs openmpi-bin)";
    const std::string archive = fullArchive();
    const RunResult single =
        cli({"archive", "search", archive, videos->file("query.avi"), "--format", "json", "--quiet"});
    ASSERT_EQ(single.exitCode, 0);
    for (const char* ranks : {"1", "2", "4"}) {
        SCOPED_TRACE(ranks);
        const RunResult run = tessaly::test::runProgram(
            {"mpirun", "--oversubscribe", "--allow-run-as-root", "-np", ranks, TESSALY_ARCHIVE_MPI_PATH, "search",
             archive, videos->file("query.avi"), "--format", "json"},
            scratch);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, single.out);
    }
}

// A damaged archive (a FIFO where a shard belongs, a row pointing to a shard the catalogue does
// not list) gives the same report and the same warnings with any number of ranks, each
// warning once, and no rank waits on the FIFO.
TEST_F(ArchiveCli, MpiSearchOfADamagedArchiveWarnsAsTheCommandLineDoes) {
    if (SANITIZED_BUILD) GTEST_SKIP() << "Open MPI ranks are not run in sanitizer builds";
    if (tessaly::test::runProgram({"sh", "-c", "command -v mpirun"}, scratch).exitCode != 0)
        GTEST_SKIP() << "mpirun is not installed (scripts/install-deps installs openmpi-bin)";
    const std::string archive = fullArchive();
    const std::string shard = archive + "/shards/" + shardFileOf(archive, "refB.avi", scratch);
    fs::remove(shard);
    ASSERT_EQ(::mkfifo(shard.c_str(), 0600), 0);
    sql(archive, "UPDATE videos SET shard = 999 WHERE path LIKE '%/other1.avi'", scratch);
    const RunResult single =
        cli({"archive", "search", archive, videos->file("query.avi"), "--format", "json", "--quiet"});
    ASSERT_EQ(single.exitCode, 0) << single.err;
    auto warnings = [](const std::string& err, const std::string& prefix) {
        std::vector<std::string> lines;
        std::istringstream in(err);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
        return lines;
    };
    const std::vector<std::string> expected = warnings(single.err, "tessaly-cli: warning: ");
    ASSERT_EQ(expected.size(), 2u) << single.err;
    for (const char* ranks : {"1", "2", "4"}) {
        SCOPED_TRACE(ranks);
        const RunResult run = tessaly::test::runProgram(
            {"mpirun", "--oversubscribe", "--allow-run-as-root", "-np", ranks, TESSALY_ARCHIVE_MPI_PATH, "search",
             archive, videos->file("query.avi"), "--format", "json"},
            scratch, std::chrono::seconds(90));
        ASSERT_FALSE(run.timedOut);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, single.out);
        EXPECT_EQ(warnings(run.err, "tessaly-archive-mpi: warning: "), expected) << run.err;
    }
}

// The MPI add and the merge, beside the local add.
class ArchiveFill : public ArchiveCli {
protected:
    void SetUp() override {
        if (SANITIZED_BUILD) GTEST_SKIP() << "Open MPI ranks are not run in sanitizer builds";
        if (tessaly::test::runProgram({"sh", "-c", "command -v mpirun"}, scratch).exitCode != 0)
            GTEST_SKIP() << "mpirun is not installed (scripts/install-deps installs openmpi-bin)";
    }

    static std::vector<std::string> mpiArgs(const std::string& ranks, const std::string& archive,
                                            const std::vector<std::string>& inputs) {
        std::vector<std::string> args = {"mpirun", "--oversubscribe", "--allow-run-as-root", "-np", ranks,
                                         TESSALY_ARCHIVE_MPI_PATH, "add", archive, "--shard-mb", "0.01"};
        args.insert(args.end(), inputs.begin(), inputs.end());
        return args;
    }

    std::vector<std::string> references() const {
        std::vector<std::string> files;
        for (const std::string& n : referenceNames()) files.push_back(videos->file(n));
        return files;
    }

    // Each video's line of `archive list` (state, duration, samples, path), without the count of shards.
    std::vector<std::string> listed(const std::string& archive) const {
        const RunResult run = cli({"archive", "list", archive});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        std::vector<std::string> lines;
        std::istringstream in(run.out);
        for (std::string line; std::getline(in, line);)
            if (line.find('\t') != std::string::npos) lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    std::string searchText(const std::string& archive) const {
        const RunResult run =
            cli({"archive", "search", archive, videos->file("query.avi"), "--format", "json", "--quiet"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return run.out;
    }
};

TEST_F(ArchiveFill, MpiAddsAndAMergeOfHalvesGiveTheArchiveTheLocalAddGives) {
    const std::string bad = scratch.file("broken.avi");
    std::ofstream(bad) << "not a video";
    std::vector<std::string> inputs = references();
    inputs.push_back(bad);
    const std::string local = scratch.file("local");
    ASSERT_EQ(cli({"archive", "create", local}).exitCode, 0);
    std::vector<std::string> args = {"archive", "add", local, "--quiet", "--shard-mb", "0.01"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    EXPECT_EQ(cli(args).exitCode, 1);
    const std::vector<std::string> expectedList = listed(local);
    ASSERT_EQ(expectedList.size(), 5u);
    const std::string expectedSearch = searchText(local);

    for (const char* ranks : {"1", "2", "4"}) {
        SCOPED_TRACE(ranks);
        const std::string archive = scratch.file(std::string("mpi") + ranks);
        ASSERT_EQ(cli({"archive", "create", archive}).exitCode, 0);
        const RunResult run = tessaly::test::runProgram(mpiArgs(ranks, archive, inputs), scratch);
        // A file that fails is named, the rest is added, and the status is the local add's.
        EXPECT_NE(run.exitCode, 0);
        EXPECT_NE(run.err.find(bad + ": "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("4 analysed"), std::string::npos) << run.err;
        EXPECT_EQ(listed(archive), expectedList);
        EXPECT_EQ(searchText(archive), expectedSearch);
        // Run again: nothing left to do.
        const RunResult again = tessaly::test::runProgram(mpiArgs(ranks, archive, references()), scratch);
        EXPECT_EQ(again.exitCode, 0) << again.err;
        EXPECT_NE(again.err.find("0 analysed (0.00 h), 4 unchanged"), std::string::npos) << again.err;
    }

    // Two halves, the failed video in one: it is named and not taken, the rest comes whole.
    const std::string first = scratch.file("first"), second = scratch.file("second"), merged = scratch.file("merged");
    for (const std::string& dir : {first, second, merged}) ASSERT_EQ(cli({"archive", "create", dir}).exitCode, 0);
    EXPECT_EQ(cli({"archive", "add", first, "--quiet", inputs[0], inputs[1], bad}).exitCode, 1);
    EXPECT_EQ(cli({"archive", "add", second, "--quiet", inputs[2], inputs[3]}).exitCode, 0);
    const RunResult merge = cli({"archive", "merge", merged, first, second});
    EXPECT_EQ(merge.exitCode, 1);
    EXPECT_NE(merge.err.find(bad + ": not taken: it is failed in " + first), std::string::npos) << merge.err;
    EXPECT_NE(merge.err.find("4 taken (0 in place of older analyses), 0 kept as they were, 1 not taken"),
              std::string::npos)
        << merge.err;
    std::vector<std::string> searchable = expectedList;
    searchable.erase(std::remove_if(searchable.begin(), searchable.end(),
                                    [](const std::string& l) { return l.rfind("done", 0) != 0; }),
                     searchable.end());
    EXPECT_EQ(listed(merged), searchable);
    EXPECT_EQ(searchText(merged), expectedSearch);
    EXPECT_EQ(cli({"archive", "check", merged}).exitCode, 0);
}

// Where a path is in both archives, the analysis of the file as it is now wins, whichever
// archive holds it; each choice is said.
TEST_F(ArchiveFill, MergeKeepsTheAnalysisOfTheFileAsItIsNow) {
    const std::string file = scratch.file("moving.avi");
    fs::copy_file(videos->file("refA.avi"), file);
    const std::string old = scratch.file("old"), now = scratch.file("now");
    ASSERT_EQ(cli({"archive", "create", old}).exitCode, 0);
    ASSERT_EQ(cli({"archive", "add", old, file, "--quiet"}).exitCode, 0);
    fs::copy_file(videos->file("other1.avi"), file, fs::copy_options::overwrite_existing);
    ASSERT_EQ(cli({"archive", "create", now}).exitCode, 0);
    ASSERT_EQ(cli({"archive", "add", now, file, "--quiet"}).exitCode, 0);
    const std::vector<std::string> current = listed(now);

    // The older analysis is replaced...
    const RunResult taken = cli({"archive", "merge", old, now});
    EXPECT_EQ(taken.exitCode, 0) << taken.err;
    EXPECT_NE(taken.err.find(file + ": took " + now + "'s analysis in place of this archive's (it is of the file as it is now)."),
              std::string::npos)
        << taken.err;
    EXPECT_EQ(listed(old), current);
    // ...and the newer one is kept, the older archive's not taken.
    const RunResult kept = cli({"archive", "merge", now, old});
    EXPECT_EQ(kept.exitCode, 0) << kept.err;
    EXPECT_NE(kept.err.find(file + ": kept this archive's analysis, not " + old + "'s: both are of the file as it is."),
              std::string::npos)
        << kept.err;
    EXPECT_EQ(listed(now), current);
    // A folder that is no archive is named and the status says so.
    const RunResult wrong = cli({"archive", "merge", now, scratch.file("nothing")});
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_NE(wrong.err.find("is not an archive"), std::string::npos) << wrong.err;
}

// The ranks of a job, by their rank number (read from their environment).
std::map<int, pid_t> ranksOf(pid_t mpirun) {
    std::map<int, pid_t> ranks;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string pid, comm, state;
        pid_t parent = 0;
        stat >> pid >> comm >> state >> parent;
        if (parent != mpirun) continue;
        std::ifstream environment(e.path() / "environ");
        std::string all((std::istreambuf_iterator<char>(environment)), std::istreambuf_iterator<char>());
        const std::string key = std::string("OMPI_COMM_WORLD_RANK=");
        const std::size_t at = all.find(key);
        if (at != std::string::npos) ranks[std::atoi(all.c_str() + at + key.size())] = std::stoi(name);
    }
    return ranks;
}

// Kills the whole job, or one analysing rank, once a video is done: every finished video stays
// searchable, the job ends (rank 0 never waits for a dead rank), and the next writer removes what
// the kill left and finishes the rest.
TEST_F(ArchiveFill, KilledMpiAddKeepsWhatIsFinishedAndARerunDoesTheRest) {
    for (const bool wholeJob : {true, false}) {
        SCOPED_TRACE(wholeJob ? "whole job" : "one rank");
        const std::string archive = scratch.file(wholeJob ? "whole" : "rank");
        ASSERT_EQ(cli({"archive", "create", archive}).exitCode, 0);
        const pid_t job = spawn(mpiArgs("3", archive, references()));
        ASSERT_GT(job, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (doneCount(archive) < 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::map<int, pid_t> ranks = ranksOf(job);
        if (wholeJob) {
            for (const auto& [rank, pid] : ranks) ::kill(pid, SIGKILL);
            ::kill(job, SIGKILL);
        } else if (ranks.count(1)) {
            ::kill(ranks.at(1), SIGKILL);
        }
        int status = 0;
        ::waitpid(job, &status, 0);
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // No rank outlives the job.
        for (const auto& [rank, pid] : ranks) {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_NE(::kill(pid, 0), 0) << "rank " << rank;
        }
        const int doneBefore = doneCount(archive);
        ASSERT_GE(doneBefore, 1);
        const RunResult early = cli({"archive", "search", archive, videos->file("query.avi"), "--quiet"});
        EXPECT_EQ(early.exitCode, 0) << early.err;
        EXPECT_EQ(early.err.find("warning"), std::string::npos) << early.err;

        const RunResult rerun = tessaly::test::runProgram(mpiArgs("2", archive, references()), scratch);
        ASSERT_EQ(rerun.exitCode, 0) << rerun.err;
        EXPECT_NE(rerun.err.find(std::to_string(4 - doneBefore) + " analysed"), std::string::npos) << rerun.err;
        EXPECT_NE(rerun.err.find(std::to_string(doneBefore) + " unchanged"), std::string::npos) << rerun.err;
        const tessaly::Archive a(archive, false);
        EXPECT_EQ(shardFiles(archive).size(), a.catalogue().shards().size());
        EXPECT_EQ(hitsByName(searchJson(archive, videos->file("query.avi"))).size(), 2u);
    }
}
#endif

}  // namespace
