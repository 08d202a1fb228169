// ctest-labels: threaded
// Under a per-user limit on threads, `tessaly-cli` works with the threads it gets: adding to an
// archive with several jobs, both comparisons and an archive search give the same results as
// without the limit, and never end in an abort.
#include "HostileInputs.h"
#include "SceneFootage.h"
#include "TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using tessaly::test::RunResult;
using tessaly::test::TempDir;

const char* const NOBODY = "65534";

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Threads the unprivileged user runs already (RLIMIT_NPROC counts them all, across processes).
int threadsOfNobody() {
    int threads = 0;
    std::error_code error;
    for (const fs::directory_entry& process : fs::directory_iterator("/proc", error)) {
        std::ifstream status(process.path() / "status");
        std::string line;
        int uid = -1, count = 0;
        while (std::getline(status, line)) {
            if (line.rfind("Uid:", 0) == 0) uid = std::atoi(line.c_str() + 4);
            if (line.rfind("Threads:", 0) == 0) count = std::atoi(line.c_str() + 8);
        }
        if (uid == std::atoi(NOBODY)) threads += count;
    }
    return threads;
}

class ThreadLimitCli : public ::testing::Test {
protected:
    void SetUp() override {
        if (::getuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
        if (!onPath("setpriv") || !onPath("prlimit")) GTEST_SKIP() << "needs setpriv and prlimit";
        // The unprivileged user reads the videos and writes the archives in here.
        ::chmod(scratch.path().c_str(), 0711);
        fs::create_directory(shared());
        ::chmod(shared().c_str(), 0777);
        using tessaly::test::writeClip;
        const cv::Size size(160, 90);
        writeClip(file("refA.avi"), 25.0, size, {{1, 0, 4}, {2, 0, 4}, {3, 0, 4}});
        writeClip(file("refB.avi"), 25.0, size, {{4, 0, 4}, {5, 0, 4}});
        writeClip(file("other.avi"), 30.0, size, {{7, 0, 4}, {8, 0, 4}});
        writeClip(file("query.avi"), 30.0, size, {{9, 0, 2}, {2, 0.5, 3}, {5, 0.5, 3}});
        for (const std::string name : {"refA.avi", "refB.avi", "other.avi", "query.avi"})
            ::chmod(file(name).c_str(), 0644);
    }

    std::string shared() const { return scratch.file("shared"); }
    std::string file(const std::string& name) const { return shared() + "/" + name; }

    // tessaly-cli as the unprivileged user, with room for `threads` threads of its own when
    // positive, unlimited otherwise.
    RunResult cliAsNobody(int threads, const std::vector<std::string>& args) const {
        std::vector<std::string> command = {"setpriv", std::string("--reuid=") + NOBODY,
                                            std::string("--regid=") + NOBODY, "--clear-groups"};
        if (threads > 0)
            command.insert(command.end(), {"prlimit", "--nproc=" + std::to_string(threadsOfNobody() + threads), "--"});
        command.push_back(TESSALY_CLI_PATH);
        command.insert(command.end(), args.begin(), args.end());
        return tessaly::test::runProgram(tessaly::test::withoutLeakCheck(command), scratch);
    }

    // A fresh archive (made without a limit) with the references added under it.
    RunResult addUnder(int threads, const std::string& archive) const {
        EXPECT_EQ(cliAsNobody(0, {"archive", "create", archive}).exitCode, 0);
        return cliAsNobody(threads, {"archive", "add", archive, file("refA.avi"), file("refB.avi"), file("other.avi"),
                                     "--jobs", "3", "--quiet"});
    }

    TempDir scratch;
};

// The run ended by itself, without an abort.
void expectNoAbort(const RunResult& run) {
    EXPECT_FALSE(run.timedOut);
    EXPECT_NE(run.exitCode, -1) << "killed by a signal: " << run.err;
    EXPECT_EQ(run.err.find("terminate called"), std::string::npos) << run.err;
}

// Room for the main thread alone, for one helper, and for two: the pools used to give up on
// the first refused thread, or abort with the threads they had started.
TEST_F(ThreadLimitCli, AddCompareAndSearchGiveTheUnlimitedResults) {
    const std::string free = file("free-archive");
    ASSERT_EQ(addUnder(0, free).exitCode, 0);
    const std::vector<std::string> robust = {"compare",  file("refA.avi"), file("query.avi"), "--method",
                                             "robust",   "--format",       "json",            "--quiet"};
    const RunResult freeCompare = cliAsNobody(0, robust);
    ASSERT_EQ(freeCompare.exitCode, 0) << freeCompare.err;
    // The classic comparison computes its next band of distances beside the alignment.
    const std::vector<std::string> classic = {"compare", file("refA.avi"), file("query.avi"), "--format", "json",
                                              "--quiet"};
    const RunResult freeClassic = cliAsNobody(0, classic);
    ASSERT_EQ(freeClassic.exitCode, 0) << freeClassic.err;
    const std::vector<std::string> search = {"archive", "search", free, file("query.avi"), "--format", "json",
                                             "--quiet"};
    const RunResult freeSearch = cliAsNobody(0, search);
    ASSERT_EQ(freeSearch.exitCode, 0) << freeSearch.err;
    ASSERT_NE(freeSearch.out.find("refA.avi"), std::string::npos) << freeSearch.out;

    for (const int threads : {1, 2, 3}) {
        SCOPED_TRACE("room for " + std::to_string(threads) + " thread(s)");
        const std::string archive = file("archive-" + std::to_string(threads));
        const RunResult add = addUnder(threads, archive);
        expectNoAbort(add);
        EXPECT_EQ(add.exitCode, 0) << add.err;
        const RunResult list = cliAsNobody(0, {"archive", "list", archive});
        for (const std::string name : {"refA.avi", "refB.avi", "other.avi"})
            EXPECT_NE(list.out.find(name), std::string::npos) << name << " not catalogued:\n" << list.out;

        const RunResult compare = cliAsNobody(threads, robust);
        expectNoAbort(compare);
        EXPECT_EQ(compare.exitCode, 0) << compare.err;
        EXPECT_EQ(compare.out, freeCompare.out);

        const RunResult classicRun = cliAsNobody(threads, classic);
        expectNoAbort(classicRun);
        EXPECT_EQ(classicRun.exitCode, 0) << classicRun.err;
        EXPECT_EQ(classicRun.out, freeClassic.out);

        std::vector<std::string> searchHere = search;
        searchHere[2] = archive;
        const RunResult limited = cliAsNobody(threads, searchHere);
        expectNoAbort(limited);
        EXPECT_EQ(limited.exitCode, 0) << limited.err;
        EXPECT_EQ(limited.out, freeSearch.out);
    }
}

}  // namespace
