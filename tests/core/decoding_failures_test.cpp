// What a reader does when decoding fails: a refused allocation fails the analysis with "Not
// enough memory" (it is never the end of the video, so no analysis cut short is kept as
// complete), a failed read of the file names the file and the reason, and a stream that ends as
// its container says gets no warning. The allocations are refused through FFmpeg's own ceiling
// on a single allocation (av_max_alloc), which fails the same calls on every run, whatever the
// machine's load; a run under an address-space cap shows the same on the command line.
#include "CliRunner.h"
#include "CvErrors.h"
#include "HostileInputs.h"
#include "TestSupport.h"
#include "analysis/VideoAnalysis.h"
#include "archive/Archive.h"
#include "archive/Catalogue.h"
#include "documents/VideoSequenceData.h"
#include "methods/robust/RobustComparison.h"
#include "methods/robust/RobustHashDescriptor.h"
#include "video/LumaVideoSequence.h"
#include "video/VideoSequence.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/mem.h>
}

namespace {

using namespace tessaly;
using tessaly::test::TempDir;

const std::string NO_MEMORY = "Not enough memory: decoding a video.";

bool haveCommand(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// FFmpeg refuses every single allocation above `bytes` while this lives.
class AllocationCeiling {
public:
    explicit AllocationCeiling(std::size_t bytes) { av_max_alloc(bytes); }
    ~AllocationCeiling() { av_max_alloc(INT_MAX); }
    AllocationCeiling(const AllocationCeiling&) = delete;
    AllocationCeiling& operator=(const AllocationCeiling&) = delete;
};

class DecodingFailures : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The robust documents the command line writes are read here without the methods.
        registerRobustHashKind();
        if (!haveCommand("ffmpeg")) return;
        dir = new TempDir();
        // Two seconds of flat grey in packets of a few bytes, then a second of lossless noise in
        // packets of about 330 kB; every decoded picture plane is under 100 kB.
        ffmpeg("-f lavfi -i \"color=c=gray:s=320x240:r=25:d=3,format=yuv444p,"
               "geq=lum='if(gt(T\\,2)\\,random(1)*255\\,128)':cb='if(gt(T\\,2)\\,random(2)*255\\,128)':"
               "cr='if(gt(T\\,2)\\,random(3)*255\\,128)'\" -c:v libx264 -preset veryfast -qp 0 -pix_fmt yuv444p",
               "spike.mp4");
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        if (!dir) GTEST_SKIP() << "ffmpeg is not installed";
    }

    static void ffmpeg(const std::string& arguments, const std::string& output) {
        const std::string command = "cd '" + dir->path() + "' && ffmpeg -nostdin -hide_banner -loglevel error -y " +
                                    arguments + " '" + output + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    static std::string path(const std::string& name) { return dir->file(name); }

    // Between the flat frames' packets and planes, and the noise's packets.
    static constexpr std::size_t CEILING_MID_WALK = 200 * 1000;
    // Below the demuxer's own reading buffer: nothing opens.
    static constexpr std::size_t CEILING_AT_OPEN = 1000;

    static TempDir* dir;
};

TempDir* DecodingFailures::dir = nullptr;

// The grey reader and the robust walk over it: the refused packet in the middle of the video is
// a failure of the analysis, not its end; without the ceiling the same file is read whole.
TEST_F(DecodingFailures, AnAllocationRefusedInTheMiddleFailsTheRobustAnalysis) {
    const cv::Ptr<VideoSequenceDataSource> source = makeRobustDataSource();
    {
        const AllocationCeiling ceiling(CEILING_MID_WALK);
        tessaly::test::expectError([&] { analyseFile(path("spike.mp4"), *source); }, cv::Error::StsNoMem, NO_MEMORY);
    }
    const VideoAnalysis whole = analyseFile(path("spike.mp4"), *source);
    EXPECT_EQ(whole.data->getMeta().length, 74);
    EXPECT_EQ(whole.shortReadWarning(), "");
}

// Both readers, at open: the file is fine, the memory is not.
TEST_F(DecodingFailures, AnAllocationRefusedAtOpenIsNotEnoughMemoryInBothReaders) {
    const auto extractor = FrameDescriptorExtractor::getExtractor(FrameDescriptor::ROBUSTHASH);
    const AllocationCeiling ceiling(CEILING_AT_OPEN);
    tessaly::test::expectError([&] { LumaVideoSequence s(path("spike.mp4"), extractor); }, cv::Error::StsNoMem,
                               NO_MEMORY);
    tessaly::test::expectError([&] { CvVideoSequence s(path("spike.mp4"), extractor); }, cv::Error::StsNoMem,
                               NO_MEMORY);
}

// An archive add that runs out of memory records the video as failed with the reason, and the
// next add analyses it again instead of skipping it as unchanged.
TEST_F(DecodingFailures, AnArchiveKeepsNoAnalysisCutShortByMemory) {
    const std::string folder = path("archive");
    createArchive(folder);
    const std::string video = catalogueName(path("spike.mp4"));
    std::vector<AddEvent> events;
    AddOptions options;
    options.onEvent = [&](const AddEvent& e) { events.push_back(e); };
    auto add = [&] {
        Archive archive(folder, true);
        ArchiveLock lock(folder);
        return addToArchive(archive, {video}, options);
    };
    {
        const AllocationCeiling ceiling(CEILING_MID_WALK);
        const AddSummary summary = add();
        EXPECT_EQ(summary.failed, 1);
        EXPECT_EQ(summary.analysed, 0);
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, AddEvent::Kind::Failed);
    EXPECT_EQ(events[0].message, NO_MEMORY);
    {
        const Archive archive(folder, false);
        const std::optional<CatalogueVideo> stored = archive.catalogue().videoByPath(video);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->state, VideoState::Failed);
        EXPECT_EQ(stored->error, NO_MEMORY);
    }
    events.clear();
    const AddSummary again = add();
    EXPECT_EQ(again.analysed, 1);
    EXPECT_EQ(again.unchanged, 0);
    const Archive archive(folder, false);
    const std::optional<CatalogueVideo> stored = archive.catalogue().videoByPath(video);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->state, VideoState::Done);
    EXPECT_EQ(stored->samples, 15);
}

// Under an address-space cap the command line either analyses the whole video or fails for want
// of memory: never a video cut short with exit status 0. Where the cap bites depends on the
// machine, so each run may end either way (or not start at all, below what the program's
// libraries take); what must never happen is the third way.
TEST_F(DecodingFailures, UnderAnAddressSpaceCapTheAnalysisIsWholeOrFails) {
    if (!haveCommand("prlimit")) GTEST_SKIP() << "prlimit is not installed";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than any cap leaves";
#endif
    const std::string out = path("capped.yml");
    int whole = 0, refused = 0;
    for (int megabytes = 296; megabytes <= 392; megabytes += 8) {
        SCOPED_TRACE(megabytes);
        const tessaly::test::RunResult r = tessaly::test::runProgram(
            {"prlimit", "--as=" + std::to_string(megabytes * 1048576L), tessaly::test::cliPath(), "analyze",
             path("spike.mp4"), "-o", out, "--method", "robust", "-q"},
            *dir);
        if (r.exitCode == 0) {
            ++whole;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(VideoSequenceData(out).getMeta().length, 74);
        } else if (r.err.find(NO_MEMORY) != std::string::npos) {
            ++refused;
        }
        EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
        std::remove(out.c_str());
    }
    // The largest cap leaves room enough.
    EXPECT_GE(whole, 1);
    std::cout << "[          ] caps analysed whole: " << whole << ", refused for memory: " << refused << '\n';
}

// A video read short (cut Matroska, whose header still gives the whole duration) is archived with
// the warning `analyze` gives it, on the same line, quiet or not.
TEST_F(DecodingFailures, AnArchiveAddWarnsOfAShortReadAsAnalyzeDoes) {
    ffmpeg("-i spike.mp4 -c copy", "spike.mkv");
    const std::string cut = tessaly::test::truncatedCopy(path("spike.mkv"), path("cut.mkv"), 0.3);
    const tessaly::test::CliRun analyzed =
        tessaly::test::runCli({"analyze", cut, "-o", path("cut.yml"), "--method", "robust", "-q"}, *dir);
    ASSERT_EQ(analyzed.code, 0) << analyzed.err;
    ASSERT_NE(analyzed.err.find(": warning: only "), std::string::npos) << analyzed.err;
    const std::string folder = path("warned");
    ASSERT_EQ(tessaly::test::runCli({"archive", "create", folder}, *dir).code, 0);
    const tessaly::test::CliRun added = tessaly::test::runCli({"archive", "add", folder, cut, "-q"}, *dir);
    EXPECT_EQ(added.code, 0);
    EXPECT_EQ(added.err, analyzed.err);
}

// A read of the file that fails (an I/O error of the disk, injected here into the reads of that
// one file) fails the robust analysis with the file and the reason, instead of ending the video.
TEST_F(DecodingFailures, AFailedReadOfTheFileFailsTheAnalysis) {
    if (!haveCommand("strace")) GTEST_SKIP() << "strace is not installed";
    const std::string video = path("spike.mp4");
    const tessaly::test::RunResult r = tessaly::test::runProgram(
        tessaly::test::withoutLeakCheck({"strace", "-f", "-qq", "-o", "/dev/null", "-P", video, "-e", "trace=read",
                                         "-e", "inject=read:error=EIO:when=12+", tessaly::test::cliPath(), "analyze",
                                         video, "-o", path("eio.yml"), "--method", "robust", "-q"}),
        *dir);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "tessaly-cli: " + video + ": Cannot read " + video + ": Input/output error.\n");
}

}  // namespace
