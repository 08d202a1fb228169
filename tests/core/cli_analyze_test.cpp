// `tessaly-cli analyze`, run as a person runs it: exit codes, messages, progress and the
// document it leaves behind.
#include "TestSupport.h"
#include "CliRunner.h"
#include "TestVideos.h"
#include "analysis/VideoSequenceDataSource.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/wait.h>

namespace {

using namespace tessaly;
using tessaly::test::TempDir;

// Wraps text in single quotes for a POSIX shell, turning each embedded quote into '\'' (close,
// escaped quote, reopen), so it's becomes 'it'\''s'; the terminal test applies it twice, once for
// the command that script runs and once for the shell that runs script.
std::string quoted(const std::string& text) {
    std::string result = "'";
    for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

std::string readText(const std::string& path) {
    // Binary mode keeps the bytes as written, including the carriage returns a terminal typescript
    // holds.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Result {
    // Stays -1 only if run never fills it; every path through run copies the exit code over it.
    int code = -1;
    std::string out;
    std::string err;
};

class Cli : public ::testing::Test {
protected:
    // Output goes to the separate logs folder, so entries() sees only what the program itself left
    // in dir.
    Result run(const std::vector<std::string>& args) {
        const tessaly::test::CliRun r = tessaly::test::runCli(args, logs);
        return {r.code, r.out, r.err};
    }

    // Writes a clip of `frames` frames; a non-negative `announced` then rewrites the AVI header's
    // frame count so the container claims another length, as with 60 frames announced as 80.
    std::string video(const std::string& name, int frames, int announced = -1) {
        const std::string path = dir.file(name);
        tessaly::test::TestVideo clip;
        clip.frames = frames;
        tessaly::test::writeTestVideo(path, clip);
        if (announced >= 0) tessaly::test::setAviFrameCount(path, announced);
        return path;
    }

    // Sorted so the comparisons with literal lists below do not depend on the order the directory
    // is iterated in.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir;
    TempDir logs;
};

// Two documents count as equal when their keyframes match in type, count, frame number and
// segment, every descriptor pair is at distance 0, and fps and length agree.
void expectSameData(const VideoSequenceData& a, const VideoSequenceData& b) {
    const KeyFrames ka = a.getKeyFrames();
    const KeyFrames kb = b.getKeyFrames();
    EXPECT_EQ(ka.getType(), kb.getType());
    ASSERT_EQ(ka.size(), kb.size());
    for (size_t i = 0; i < ka.size(); ++i) {
        EXPECT_EQ(ka[i]->getFrameNumber(), kb[i]->getFrameNumber());
        EXPECT_EQ(ka[i]->getSegment(), kb[i]->getSegment());
        EXPECT_EQ(ka[i]->getDescriptor()->distance(*kb[i]->getDescriptor()), 0.0) << "keyframe " << i;
    }
    EXPECT_EQ(a.getMeta().fps, b.getMeta().fps);
    EXPECT_EQ(a.getMeta().length, b.getMeta().length);
}

TEST_F(Cli, AnalyzeWritesWhatTheColourHistogramSourceComputes) {
    const std::string avi = video("clip.avi", 60, 80);  // the container overstates its length
    // The reference result is computed in-process from data source 0 on the same file, so the
    // command line is checked against the library rather than against fixed numbers.
    const cv::Ptr<VideoSequenceData> expected = VideoSequenceDataSource::create(0)->getData(avi);
    // Both extensions are written and read back, so each document format must round-trip the same
    // data.
    for (const std::string name : {"clip.yml", "clip.xml"}) {
        const Result r = run({"analyze", avi, "-o", dir.file(name), "--quiet"});
        ASSERT_EQ(r.code, 0) << r.err;
        // Even a quiet run says that frames were missing, with both counts.
        EXPECT_EQ(r.err, "tessaly-cli: " + avi + ": warning: only 60 of the 80 frames that the video announces "
                                                 "could be read.\n");
        EXPECT_EQ(r.out, "");
        expectSameData(*expected, VideoSequenceData(dir.file(name)));
    }
    // The recorded length is the 60 frames read, not the 80 the header announced.
    EXPECT_EQ(VideoSequenceData(dir.file("clip.yml")).getMeta().length, 60);
    EXPECT_EQ(entries(), (std::vector<std::string>{"clip.avi", "clip.xml", "clip.yml"}));
}

TEST_F(Cli, ProgressEndsWithASummaryWhenStderrIsNoTerminal) {
    const Result r = run({"analyze", video("clip.avi", 30), "-o", dir.file("clip.yml")});
    ASSERT_EQ(r.code, 0) << r.err;
    // With stderr not a terminal there is no progress bar, only this one summary line.
    EXPECT_EQ(r.err, "clip.avi: 29 frames, 3 keyframes in 00:00\n");
}

TEST_F(Cli, ProgressBarOnATerminal) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
    const std::string avi = video("clip.avi", 30);
    // script(1) gives the command a terminal and copies what it shows into the typescript.
    const std::string typescript = logs.file("typescript");
    // script -q suppresses its own banner, -e passes on the command's exit status, -c names the
    // command; the typescript file is the last argument and script's own output is discarded.
    const std::string command = "script -qec " + quoted(quoted(TESSALY_CLI_PATH) + " analyze " + quoted(avi) + " -o " +
                                                       quoted(dir.file("clip.yml"))) +
                                " " + quoted(typescript) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string shown = readText(typescript);
    // The leading carriage return is how the bar redraws itself in place on the terminal line.
    EXPECT_NE(shown.find("\rclip.avi [##############################] 100%  29/29 frames  00:00"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("clip.avi: 29 frames, 3 keyframes in 00:00"), std::string::npos) << shown;
}

TEST_F(Cli, EveryDescriptorKindCanBeChosen) {
    const std::string avi = video("clip.avi", 30);
    // Each name is paired with the keyframe type number the document records; "SURF" and "surf"
    // are both expected to give 6.
    const std::pair<const char*, int> kinds[] = {{"colhist", 1}, {"gradhist", 2}, {"gradrghist", 3},
                                                 {"quickhist", 5}, {"surf", 6}, {"SURF", 6}};
    for (const auto& [name, type] : kinds) {
        const std::string out = dir.file(std::string(name) + ".yml");
        const Result r = run({"analyze", avi, "-o", out, "--descriptor", name, "-q"});
        // A build without an extractor for this kind is skipped rather than failed; any other
        // failure stops the test.
        if (r.code == 1 && r.err.find("No descriptor extractor is assigned") != std::string::npos) continue;
        ASSERT_EQ(r.code, 0) << name << ": " << r.err;
        const VideoSequenceData data(out);
        EXPECT_EQ(data.getKeyFrames().getType(), type) << name;
        EXPECT_EQ(data.getKeyFrames().size(), 3u) << name;
    }
    // The default-looking colhist choice must equal what source 0 computes directly.
    expectSameData(VideoSequenceData(dir.file("colhist.yml")), *VideoSequenceDataSource::create(0)->getData(avi));
}

TEST_F(Cli, DocumentInputIsReadAndWrittenAgain) {
    const std::string avi = video("clip.avi", 30);
    ASSERT_EQ(run({"analyze", avi, "-o", dir.file("a.yml"), "-q"}).code, 0);
    // A document given as input is read and written in the other format, and nothing is said on
    // stderr since no video is decoded.
    const Result r = run({"analyze", dir.file("a.yml"), "-o", dir.file("b.xml")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expectSameData(VideoSequenceData(dir.file("a.yml")), VideoSequenceData(dir.file("b.xml")));
}

TEST_F(Cli, FailuresExitOneWithTheCoreMessageAndWriteNothing) {
    const std::string text = dir.file("notes.avi");
    std::ofstream(text) << "no video here\n";
    const std::string empty = dir.file("empty.avi");
    // Creates an empty file: a zero-byte .avi is expected to be reported as holding no video.
    std::ofstream{empty};
    const std::string one = video("one.avi", 1);
    const std::string avi = video("clip.avi", 5);
    const std::string existing = dir.file("existing.yml");
    std::ofstream(existing) << "kept";
    // Cases cover a missing video, text and empty files, a one-frame clip (with and without an
    // existing output), a missing document and an output folder that does not exist.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{dir.file("missing.avi"), "-o", dir.file("out.yml")}, "Cannot open video sequence: no such file."},
        {{text, "-o", dir.file("out.yml")}, "Cannot open video sequence: the file holds no video."},
        {{empty, "-o", dir.file("out.xml")}, "Cannot open video sequence: the file holds no video."},
        {{one, "-o", dir.file("out.yml")}, "Video sequence contains no frames."},
        {{one, "-o", existing}, "Video sequence contains no frames."},
        {{dir.file("missing.yml"), "-o", dir.file("out.yml")}, "Invalid input file."},
        {{avi, "-o", dir.file("no/such/folder.yml")}, "Cannot write sequence data file: No such file or directory."},
    };
    for (const auto& [args, message] : cases) {
        std::vector<std::string> full = {"analyze", "-q"};
        full.insert(full.end(), args.begin(), args.end());
        // Each case runs with -q, so stderr holds only the error line.
        const Result r = run(full);
        EXPECT_EQ(r.code, 1) << args[0];
        // The core message follows ": " and ends the line, whatever prefix the program adds before
        // it.
        EXPECT_NE(r.err.find(": " + message + "\n"), std::string::npos) << r.err;
        // A runtime failure must not print usage; usage is reserved for exit code 2.
        EXPECT_EQ(r.err.find("Usage"), std::string::npos);
    }
    // A failed run leaves an existing output file untouched.
    EXPECT_EQ(readText(existing), "kept");
    // No partial or temporary output is left behind by any case.
    EXPECT_EQ(entries(), (std::vector<std::string>{"clip.avi", "empty.avi", "existing.yml", "notes.avi", "one.avi"}));
}

TEST_F(Cli, UsageErrorsExitTwoWithUsage) {
    const std::string avi = video("clip.avi", 5);
    // Cases: no arguments, missing input, missing -o, an unknown and an upper-case extension, an
    // unknown descriptor, an unknown option and a misspelled command.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"analyze"},
        {"analyze", avi},
        {"analyze", avi, "-o", dir.file("out.txt")},
        {"analyze", avi, "-o", dir.file("out.YML")},
        {"analyze", avi, "-o", dir.file("out.yml"), "--descriptor", "sift"},
        {"analyze", avi, "-o", dir.file("out.yml"), "--frobnicate"},
        {"analyse", avi},
    };
    for (const auto& args : cases) {
        const Result r = run(args);
        EXPECT_EQ(r.code, 2) << ::testing::PrintToString(args);
        EXPECT_NE(r.err.find("Usage:"), std::string::npos) << r.err;
    }
    // Usage errors are caught before anything is written.
    EXPECT_EQ(entries(), (std::vector<std::string>{"clip.avi"}));
}

TEST_F(Cli, HelpDocumentsEveryOption) {
    const Result r = run({"analyze", "--help"});
    EXPECT_EQ(r.code, 0);
    // Each option, each descriptor name and the positional video argument must appear in the
    // subcommand's help.
    for (const char* text : {"-o,--output", "--descriptor", "colhist", "gradhist", "gradrghist", "quickhist", "surf",
                             "-q,--quiet", "video"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << " missing from\n" << r.out;
    const Result top = run({"--help"});
    EXPECT_EQ(top.code, 0);
    EXPECT_NE(top.out.find("analyze"), std::string::npos);
}

}  // namespace
