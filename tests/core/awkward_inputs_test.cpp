// Inputs that are awkward rather than broken: why a video does not open (missing, no video,
// sound with cover art), names that look like FFmpeg's subfile protocol, a file cut while it is
// read, times that are unknown, and a sensitivity too small for a normal double.
#include "video/OpenFailure.h"

#include "CvErrors.h"
#include "HostileInputs.h"
#include "TestSupport.h"
#include "analysis/KeyFramesExtractor.h"
#include "comparison/Segments.h"
#include "descriptors/ColourHistogramExtractor.h"
#include "report/ComparisonReport.h"
#include "video/LumaVideoSequence.h"
#include "video/VideoSequence.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace {

using namespace tessaly;
using tessaly::test::TempDir;

bool haveFfmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

class Awkward : public ::testing::Test {
protected:
    void ffmpeg(const std::string& arguments, const std::string& output) {
        const std::string command = "cd '" + dir.path() + "' && ffmpeg -nostdin -hide_banner -loglevel error -y " +
                                    arguments + " '" + output + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    static cv::Ptr<FrameDescriptorExtractor> colHist() { return cv::makePtr<ColHistFrameDescriptorExtractor>(); }

    TempDir dir;
};

// The cause of a failed open, for front ends that say it in their own words, and the sentence
// both readers raise with it.
TEST_F(Awkward, AVideoThatDoesNotOpenSaysWhy) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    tessaly::test::writeWholeFile(dir.file("notes.mp4"), "no video here\n");
    ffmpeg("-f lavfi -i sine=duration=1", "sound.m4a");
    ffmpeg("-f lavfi -i testsrc2=s=64x48:d=1 -frames:v 1", "cover.png");
    ffmpeg("-f lavfi -i sine=d=2 -i cover.png -map 0 -map 1 -c:a libmp3lame -c:v png -disposition:v attached_pic",
           "album.mp3");
    // MP4s whose container is damaged: cut before the index at its end, and the video track's
    // box renamed, so that the index opens without any stream.
    const std::string whole = tessaly::test::h264Video(dir, "whole.mp4", false);
    tessaly::test::truncatedCopy(whole, dir.file("cut index.mp4"), 0.5);
    std::string bytes = tessaly::test::readWholeFile(whole);
    bytes.replace(bytes.find("trak"), 4, "junk");
    tessaly::test::writeWholeFile(dir.file("lost track.mp4"), bytes);
    const struct {
        std::string name;
        OpenFailure failure;
        std::string message;
    } cases[] = {
        {"missing.mp4", OpenFailure::Missing, "Cannot open video sequence: no such file."},
        {"notes.mp4", OpenFailure::NotVideo, "Cannot open video sequence: the file holds no video."},
        {"sound.m4a", OpenFailure::NotVideo, "Cannot open video sequence: the file holds no video."},
        // Cover art decodes as a one-frame stream as long as the sound: still no video.
        {"album.mp3", OpenFailure::NotVideo, "Cannot open video sequence: the file holds no video."},
        {"cut index.mp4", OpenFailure::Damaged, "Cannot open video sequence: the video is damaged."},
        {"lost track.mp4", OpenFailure::Damaged, "Cannot open video sequence: the video is damaged."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        EXPECT_EQ(diagnoseOpenFailure(path), c.failure);
        EXPECT_EQ(openFailureMessage(c.failure), c.message);
        EXPECT_EQ(openFailureOf(c.message), c.failure);
        tessaly::test::expectError([&] { CvVideoSequence s(path, colHist()); }, cv::Error::StsObjectNotFound,
                                   c.message);
        tessaly::test::expectError([&] { LumaVideoSequence s(path, colHist()); }, cv::Error::StsObjectNotFound,
                                   c.message);
    }
    EXPECT_EQ(openFailureOf("Cannot open video sequence."), OpenFailure::None);
}

// FFmpeg reads "subfile,,start,0,end,0,,:x.mp4" as a piece of x.mp4; the readers read the file
// of that name, and a name that exists nowhere is missing, not the file after the colon.
TEST_F(Awkward, SubfileNamesAreFiles) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25:d=1 -c:v libx264 -preset veryfast", "x.mp4");
    ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25:d=2 -c:v libx264 -preset veryfast", "file:subfile,,start,0,end,0,,:x.mp4");
    const std::string previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    int colour = 0, grey = 0;
    try {
        CvVideoSequence colourSequence("subfile,,start,0,end,0,,:x.mp4", colHist());
        while (colourSequence.next()) ++colour;
        LumaVideoSequence greySequence("subfile,,start,0,end,0,,:x.mp4", colHist());
        while (greySequence.next()) ++grey;
        tessaly::test::expectError([] { LumaVideoSequence s("subfile,,start,0,end,0,,:nowhere/x.mp4", colHist()); },
                                   cv::Error::StsObjectNotFound, "Cannot open video sequence: no such file.");
    } catch (...) {
        ADD_FAILURE() << "the named file did not open";
    }
    std::filesystem::current_path(previous);
    // The named file has two seconds, x.mp4 one: 49 frames are read of the 50 announced.
    EXPECT_EQ(colour, 49);
    EXPECT_EQ(grey, 49);
}

// A source whose last frame cannot be given again, as a file cut while it is read: the keyframes
// end with the last frame described instead of failing on an empty picture.
class CutWhileRead : public VideoSequence {
public:
    CutWhileRead() : VideoSequence(cv::makePtr<ColHistFrameDescriptorExtractor>()) { meta->fps = 25.0; }
    bool grab() override { return ++grabbed <= 60; }
    bool reset() override { return false; }
    cv::Mat retrieve() override {
        if (position == 59) return cv::Mat();
        return cv::Mat(48, 64, CV_8UC3, cv::Scalar(position, 100, 200));
    }

private:
    int grabbed = 0;
};

TEST_F(Awkward, AFileCutWhileReadEndsWithTheFramesDescribed) {
    LinearKeyFramesExtractor extractor(25);
    const KeyFrames keyFrames = extractor.extract(cv::makePtr<CutWhileRead>());
    ASSERT_EQ(keyFrames.size(), 3u);
    EXPECT_EQ(keyFrames.back()->getFrameNumber(), 50);
}

// Unknown times (a frame rate of 0) read as such, not as a run of dashes.
TEST_F(Awkward, UnknownTimesReadAsUnknown) {
    ComparisonReport report{{"ref.yml", {25.0, 300}}, {"query.yml", {0.0, 300}}, 0.5, {}, false, {}, {}, {}, {}, {}};
    report.segments.push_back(cv::makePtr<Segment>(0, 297, 0, 297));
    std::ostringstream text;
    writeComparisonReport(text, report, ReportFormat::Text);
    EXPECT_EQ(text.str().substr(0, text.str().find('\n')),
              "reference 0-297 (00:00:00.000-00:00:11.880)  query 0-297 (time unknown)");
}

// The command line takes any number from 0 to 1, also one below the smallest normal double, and
// says "no such file" for a missing video.
TEST_F(Awkward, CommandLineTakesTinySensitivitiesAndNamesMissingFiles) {
    const std::string doc = dir.file("doc.yml");
    const auto cli = [&](std::vector<std::string> args) {
        args.insert(args.begin(), TESSALY_CLI_PATH);
        return tessaly::test::runProgram(args, dir);
    };
    tessaly::test::writeWholeFile(dir.file("clip.avi"), "");
    const std::string clip = tessaly::test::smallTestVideo(dir, "small.avi", 30);
    ASSERT_EQ(cli({"analyze", "-q", clip, "-o", doc}).exitCode, 0);
    for (const char* tiny : {"1e-320", "4.9e-324", "0", "1"}) {
        const auto r = cli({"compare", "-q", doc, doc, "-s", tiny});
        EXPECT_EQ(r.exitCode, 0) << tiny << ": " << r.err;
    }
    for (const char* refused : {"1e-320x", "-1e-320", "1.0000001", "nan"}) {
        const auto r = cli({"compare", "-q", doc, doc, "-s", refused});
        EXPECT_NE(r.err.find("the sensitivity must be a number from 0 to 1"), std::string::npos) << refused;
    }
    const auto missing = cli({"analyze", "-q", dir.file("gone.mp4"), "-o", dir.file("gone.yml")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "tessaly-cli: " + dir.file("gone.mp4") + ": Cannot open video sequence: no such file.\n");
}

}  // namespace
