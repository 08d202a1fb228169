// What a front end needs of an archive search besides its hits: progress that reaches the end
// of both stages, a cancel that stops it with an error, and refusals to open a folder that say
// their reason in a form a program can tell apart.
// ctest-labels: threaded
#include "HostileInputs.h"
#include "SceneFootage.h"
#include "TestSupport.h"

#include "analysis/VideoAnalysis.h"
#include "archive/Archive.h"
#include "archive/ArchiveSearch.h"
#include "methods/robust/RobustComparison.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace {

namespace fs = std::filesystem;
using tessaly::test::TempDir;

// Builds one shared set of inputs for the whole suite and then checks, against a small archive,
// the progress reports of a search, its cancellation and the reasons an archive folder is refused.
// SetUpTestSuite writes three clips, creates an archive, adds two of the clips under an
// ArchiveLock and analyses the third with the robust data source as the query. Every test reads
// that archive and query through the static pointers, which TearDownTestSuite frees. The refusal
// test builds its own folders in a scratch directory instead.
const cv::Size SIZE(160, 90);

class ArchiveSearchControl : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Held by raw static pointers so that the folder and query are made once and live until
        // TearDownTestSuite, shared by every test below.
        dir = new TempDir();
        using tessaly::test::writeClip;
        writeClip(dir->file("ref.avi"), 25.0, SIZE, {{1, 0, 4}, {2, 0, 4}});
        writeClip(dir->file("other.avi"), 25.0, SIZE, {{7, 0, 4}, {8, 0, 4}});
        writeClip(dir->file("query.avi"), 30.0, SIZE, {{9, 0, 2}, {2, 0.5, 3}});
        tessaly::createArchive(dir->file("archive"));
        tessaly::Archive archive(dir->file("archive"), true);
        tessaly::ArchiveLock lock(dir->file("archive"));
        tessaly::addToArchive(archive, {dir->file("ref.avi"), dir->file("other.avi")}, {});
        query = new cv::Ptr<tessaly::VideoSequenceData>(
            tessaly::analyseFile(dir->file("query.avi"), *tessaly::makeRobustDataSource()).data);
    }
    static void TearDownTestSuite() {
        delete query;
        delete dir;
    }

    static TempDir* dir;
    static cv::Ptr<tessaly::VideoSequenceData>* query;
};

// Null until SetUpTestSuite runs; only valid between setup and teardown of the suite.
TempDir* ArchiveSearchControl::dir = nullptr;
cv::Ptr<tessaly::VideoSequenceData>* ArchiveSearchControl::query = nullptr;

TEST_F(ArchiveSearchControl, ProgressCountsEveryVideoScannedAndEveryCandidateCompared) {
    const tessaly::Archive archive(dir->file("archive"), false);
    std::vector<tessaly::SearchProgress> seen;
    tessaly::SearchOptions options;
    options.threads = 2;
    options.onProgress = [&](const tessaly::SearchProgress& p) { seen.push_back(p); };
    const tessaly::SearchOutcome outcome = tessaly::searchArchive(archive, **query, options);
    ASSERT_EQ(outcome.hits.size(), 1u);

    using Stage = tessaly::SearchProgress::Stage;
    std::vector<tessaly::SearchProgress> scanning, comparing;
    // Sorts each report into its stage; any report not Scanning counts as comparing.
    for (const tessaly::SearchProgress& p : seen) (p.stage == Stage::Scanning ? scanning : comparing).push_back(p);
    // Two scanning reports, one per archived video (ref and other).
    ASSERT_EQ(scanning.size(), 2u);
    ASSERT_EQ(comparing.size(), outcome.statistics.candidates);
    // Stages in order, each counting up to its total.
    EXPECT_EQ(seen.front().stage, Stage::Scanning);
    for (const auto* stage : {&scanning, &comparing})
        for (std::size_t i = 0; i < stage->size(); ++i) {
            // Counts run 1, 2, … with a fixed total: with two scanned videos the reports are done
            // 1 of 2, then done 2 of 2.
            EXPECT_EQ((*stage)[i].done, i + 1);
            EXPECT_EQ((*stage)[i].total, stage->size());
        }
}

TEST_F(ArchiveSearchControl, CancelledSearchEndsWithAnErrorAndTheNextOneRuns) {
    const tessaly::Archive archive(dir->file("archive"), false);
    // Set before the search starts, so it is cancelled before any work and must throw this exact
    // message.
    std::atomic<bool> cancel{true};
    tessaly::SearchOptions options;
    options.cancel = &cancel;
    try {
        tessaly::searchArchive(archive, **query, options);
        FAIL() << "a cancelled search returned";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.err, "The search was cancelled.");
    }
    // Cancelled in the middle: after the first video scanned.
    cancel = false;
    int reports = 0;
    // One thread, so the cancel raised by the first report stops the search before another report
    // arrives; reports must stay 1.
    options.threads = 1;
    options.onProgress = [&](const tessaly::SearchProgress&) {
        ++reports;
        cancel = true;
    };
    EXPECT_THROW(tessaly::searchArchive(archive, **query, options), cv::Exception);
    EXPECT_EQ(reports, 1);
    cancel = false;
    // Without clearing the callback it would set cancel again; the search after two cancelled ones
    // must still find its single hit.
    options.onProgress = {};
    EXPECT_EQ(tessaly::searchArchive(archive, **query, options).hits.size(), 1u);
}

TEST_F(ArchiveSearchControl, RefusedFoldersCarryTheirReason) {
    using Reason = tessaly::ArchiveOpenError::Reason;
    TempDir scratch;
    fs::create_directories(scratch.file("plain"));
    fs::create_directories(scratch.file("fake/shards"));
    // Named like a catalogue and starting like an SQLite file while holding no database, so the
    // folder is still not an archive.
    tessaly::test::writeWholeFile(scratch.file("fake/catalogue.sqlite"), "SQLite format 3 but not really");
    tessaly::createArchive(scratch.file("newer"));
    // Rewrites the stored format of a real archive to 7, which the reader must reject as newer;
    // the sqlite3 tool must exit with 0.
    ASSERT_EQ(tessaly::test::runProgram({"sqlite3", scratch.file("newer/catalogue.sqlite"),
                                         "UPDATE meta SET value = '7' WHERE key = 'format'"},
                                        scratch)
                  .exitCode,
              0);
    struct Case {
        std::string folder;
        Reason reason;
        int format;
    };
    // foundFormat is 0 for every refusal except the newer archive, which reports the 7 written
    // above.
    for (const Case& c : std::vector<Case>{{scratch.file("nowhere"), Reason::NoFolder, 0},
                                           {scratch.file("plain"), Reason::NotAnArchive, 0},
                                           {scratch.file("fake"), Reason::NotAnArchive, 0},
                                           {scratch.file("newer"), Reason::NewerFormat, 7}}) {
        SCOPED_TRACE(c.folder);
        try {
            tessaly::Archive archive(c.folder, false);
            ADD_FAILURE() << "opened";
        } catch (const tessaly::ArchiveOpenError& e) {
            EXPECT_EQ(e.reason, c.reason);
            EXPECT_EQ(e.foundFormat, c.format);
            // Each message must name the refused folder.
            EXPECT_NE(e.err.find(c.folder), std::string::npos) << e.err;
        }
    }
}

}  // namespace
