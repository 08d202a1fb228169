// The grey frame reader against the BGR one: the same frames under the same numbers, the same
// grey within rounding, for the pixel formats and containers that reach it in practice.
#include "CvErrors.h"
#include "video/InputFiles.h"
#include "video/LumaVideoSequence.h"
#include "methods/robust/RobustHashDescriptor.h"
#include "TestSupport.h"
#include "TestVideos.h"
#include "video/VideoSequence.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <unistd.h>

#include <opencv2/imgproc.hpp>

namespace {

using namespace tessaly;
using tessaly::test::TempDir;
using tessaly::test::TestVideo;
using tessaly::test::decodeFrameNumber;
using tessaly::test::expectError;

cv::Ptr<FrameDescriptorExtractor> robustHash() { return cv::makePtr<RobustHashExtractor>(); }

bool haveFfmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

struct Walked {
    std::vector<cv::Mat> greys;
    int announced = 0;
    double fps = 0.0;
};

// Every frame a sequence gives, as grey, undoing `quarterTurns` clockwise turns.
Walked walk(VideoSequence& sequence, int quarterTurns = 0) {
    Walked walked;
    walked.announced = sequence.getAnnouncedLength();
    walked.fps = sequence.getMeta().fps;
    while (sequence.next()) {
        cv::Mat grey = sequence.getFrame();
        if (grey.channels() == 3) cv::cvtColor(grey, grey, cv::COLOR_BGR2GRAY);
        for (int i = 0; i < quarterTurns; ++i) cv::rotate(grey, grey, cv::ROTATE_90_COUNTERCLOCKWISE);
        walked.greys.push_back(grey);
    }
    return walked;
}

// Both readers give the same frames in the same order, the grey ones within the rounding of the
// other's colour conversion (by default; concealed damage differs more).
void expectSameFrames(const std::string& path, int quarterTurns = 0, double meanDifference = 1.5) {
    CvVideoSequence bgr(path, robustHash());
    LumaVideoSequence luma(path, robustHash());
    const Walked expected = walk(bgr, quarterTurns);
    const Walked actual = walk(luma, quarterTurns);
    EXPECT_EQ(actual.announced, expected.announced);
    EXPECT_EQ(actual.fps, expected.fps);
    EXPECT_EQ(luma.getMeta().length, bgr.getMeta().length);
    ASSERT_EQ(actual.greys.size(), expected.greys.size());
    ASSERT_FALSE(actual.greys.empty());
    for (size_t i = 0; i < actual.greys.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        ASSERT_EQ(actual.greys[i].type(), CV_8UC1);
        ASSERT_EQ(actual.greys[i].size(), expected.greys[i].size());
        EXPECT_EQ(decodeFrameNumber(actual.greys[i]), decodeFrameNumber(expected.greys[i]));
        EXPECT_LE(cv::norm(actual.greys[i], expected.greys[i], cv::NORM_L1) / double(actual.greys[i].total()),
                  meanDifference);
    }
}

class LumaFrames : public ::testing::Test {
protected:
    // The generated clip as OpenCV writes it (Motion JPEG, full-range YUV, in AVI).
    std::string clip(int frames = 40, int width = 160, int height = 120) {
        const std::string path = dir.file("clip" + std::to_string(counter++) + ".avi");
        TestVideo video;
        video.frames = frames;
        video.width = width;
        video.height = height;
        tessaly::test::writeTestVideo(path, video);
        return path;
    }

    std::string encode(const std::string& source, const std::string& codec, const std::string& extension) {
        const std::string path = dir.file("enc" + std::to_string(counter++) + "." + extension);
        run("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + source + "' " + codec + " '" + path + "'");
        return path;
    }

    TempDir dir;
    int counter = 0;
};

// Studio-range YUV of several subsamplings and bit depths, inter-frame codecs with B-frames and
// hidden frames, RGB, and containers that misstate their length.
TEST_F(LumaFrames, SameFramesAsTheColourReader) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string source = clip(40);
    const std::pair<const char*, const char*> encodings[] = {
        {"-c:v libx264 -preset veryfast -bf 2 -g 12 -pix_fmt yuv420p", "mp4"},
        {"-c:v libx264 -preset veryfast -pix_fmt yuv444p", "mkv"},
        {"-c:v libx264 -preset veryfast -pix_fmt yuv420p10le", "mkv"},
        {"-c:v libvpx-vp9 -b:v 300k -g 20 -auto-alt-ref 1 -lag-in-frames 8 -deadline realtime", "webm"},
        {"-c:v mpeg4 -q:v 3", "avi"},
        {"-c:v ffv1 -pix_fmt bgr0", "mkv"},
        {"-c:v rawvideo -pix_fmt yuyv422", "avi"},
        {"-c:v libx264 -preset veryfast -pix_fmt gray", "mkv"},
    };
    {
        SCOPED_TRACE("motion JPEG");
        expectSameFrames(source);
    }
    for (const auto& [codec, extension] : encodings) {
        SCOPED_TRACE(codec);
        expectSameFrames(encode(source, codec, extension));
    }
    for (const int announced : {60}) {
        SCOPED_TRACE("announcing " + std::to_string(announced) + " of 40 frames");
        const std::string lying = clip(40);
        tessaly::test::setAviFrameCount(lying, announced);
        expectSameFrames(lying);
    }
}

// A container that announces fewer frames than its stream holds: the walk reads on to the end,
// as FFmpeg decodes it.
TEST_F(LumaFrames, ReadsOnPastAnUnderstatedCount) {
    const std::string lying = clip(40);
    tessaly::test::setAviFrameCount(lying, 20);
    LumaVideoSequence luma(lying, robustHash());
    EXPECT_EQ(walk(luma).greys.size(), 40u);
}

// A phone video stores its picture on its side and says how to turn it; both readers turn it.
TEST_F(LumaFrames, TurnsThePictureAsTheStreamSays) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string upright = encode(clip(12, 160, 96), "-c:v libx264 -preset veryfast -pix_fmt yuv420p", "mp4");
    for (const int clockwise : {90, 180, 270}) {
        SCOPED_TRACE(clockwise);
        const std::string turned = dir.file("turned" + std::to_string(clockwise) + ".mp4");
        run("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + upright + "' -c copy -metadata:s:v:0 rotate=" +
            std::to_string(clockwise) + " '" + turned + "'");
        LumaVideoSequence luma(turned, robustHash());
        ASSERT_TRUE(luma.next());
        const cv::Size expectedSize = clockwise == 180 ? cv::Size(160, 96) : cv::Size(96, 160);
        EXPECT_EQ(luma.getFrame().size(), expectedSize);
        // OpenCV 4.6 turns a quarter turn the other way from FFmpeg and the players; this reader
        // follows FFmpeg (see the presentation time tests), so only the half turn agrees.
        if (clockwise == 180) expectSameFrames(turned, 2);
    }
}

// Reduced frames are the full ones reduced, within the rounding of stretching the levels before
// or after averaging, and keep the shown picture's proportions, turned or not.
TEST_F(LumaFrames, ReducesToTheAskedWidth) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string upright = encode(clip(6, 320, 192), "-c:v libx264 -preset veryfast -pix_fmt yuv420p", "mp4");
    const std::string turned = dir.file("turned.mp4");
    run("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + upright + "' -c copy -metadata:s:v:0 rotate=90 '" +
        turned + "'");
    const struct {
        std::string path;
        int maxWidth;
        cv::Size expected;
    } cases[] = {
        {upright, 80, {80, 48}}, {upright, 100, {100, 60}}, {turned, 96, {96, 160}},
        {turned, 64, {64, 107}}, {upright, 320, {320, 192}}, {upright, 1000, {320, 192}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " at " + std::to_string(c.maxWidth));
        LumaVideoSequence whole(c.path, robustHash());
        LumaVideoSequence reduced(c.path, robustHash(), c.maxWidth);
        while (whole.next()) {
            ASSERT_TRUE(reduced.next());
            const cv::Mat small = reduced.getFrame();
            ASSERT_EQ(small.size(), c.expected);
            cv::Mat expected;
            cv::resize(whole.getFrame(), expected, c.expected, 0, 0, cv::INTER_AREA);
            EXPECT_LE(cv::norm(small, expected, cv::NORM_L1) / double(small.total()), 1.0);
        }
        EXPECT_FALSE(reduced.next());
    }
}

// Garbage inside an H.264 stream costs the frames it hits; the frames after it keep their
// decoded numbers in both readers.
TEST_F(LumaFrames, DamagedStretchReadsAsTheColourReaderReadsIt) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string path = encode(clip(200), "-c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p", "mp4");
    tessaly::test::damageFile(path, 0.3, 2048);

    LumaVideoSequence luma(path, robustHash());
    int frames = 0;
    while (luma.next()) ++frames;
    EXPECT_GT(frames, 120) << "the walk stopped at the damage";
    EXPECT_LT(frames, 199) << "the damage cost no frame";
    EXPECT_EQ(luma.getMeta().length, frames);
    // The decoders conceal the damage with different numbers of threads, hence differently.
    expectSameFrames(path, 0, 255.0);
}

// A relative name that FFmpeg would take for a protocol is still the name of one file, for both
// readers.
TEST_F(LumaFrames, NamesAreFilesNeverProtocols) {
    const std::string original = clip(12);
    ASSERT_EQ(std::system(("cp '" + original + "' '" + dir.file("concat:part.avi|part.avi") + "' && cp '" + original +
                           "' '" + dir.file("part.avi") + "'")
                              .c_str()),
              0);
    char* previous = ::getcwd(nullptr, 0);
    ASSERT_NE(previous, nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    size_t grey = 0, colour = 0;
    try {
        LumaVideoSequence lumaSequence("concat:part.avi|part.avi", robustHash());
        grey = walk(lumaSequence).greys.size();
        CvVideoSequence colourSequence("concat:part.avi|part.avi", robustHash());
        colour = walk(colourSequence).greys.size();
    } catch (...) {
    }
    EXPECT_EQ(::chdir(previous), 0);
    std::free(previous);
    EXPECT_EQ(grey, 11u) << "the file alone, not the two it names";
    EXPECT_EQ(colour, 11u) << "the file alone, not the two it names";

    const std::pair<std::string, std::string> names[] = {
        {"clip.mp4", "clip.mp4"},
        {"/videos/concat:a|b", "/videos/concat:a|b"},
        {"concat:a.mp4|b.mp4", "file:concat:a.mp4|b.mp4"},
        {"http://host/clip.mp4", "file:http://host/clip.mp4"},
        {"x-y.z+1:clip", "file:x-y.z+1:clip"},
        // The subfile protocol takes its options after a comma.
        {"subfile,,start,0,end,0,,:x.mp4", "file:subfile,,start,0,end,0,,:x.mp4"},
        {"subfile,x.mp4", "subfile,x.mp4"},
        {"two words:clip", "two words:clip"},
        {":clip", ":clip"},
        {"/dev/stdin", "/dev/stdin"},
    };
    for (const auto& [name, expected] : names) EXPECT_EQ(decoderNameOf(name), expected) << name;
}

TEST_F(LumaFrames, ResetWalksTheVideoAgain) {
    LumaVideoSequence luma(clip(10), robustHash());
    const Walked first = walk(luma);
    ASSERT_TRUE(luma.reset());
    EXPECT_EQ(luma.getPosition(), -1);
    const Walked second = walk(luma);
    ASSERT_EQ(second.greys.size(), first.greys.size());
    for (size_t i = 0; i < first.greys.size(); ++i) EXPECT_EQ(cv::norm(first.greys[i], second.greys[i], cv::NORM_INF), 0.0);
}

// A stop request ends the walk at once; nothing is left waiting inside the decoder.
TEST_F(LumaFrames, StopRequestEndsTheWalk) {
    LumaVideoSequence luma(clip(30), robustHash());
    ASSERT_TRUE(luma.next());
    luma.requestStop();
    EXPECT_FALSE(luma.next());
}

TEST_F(LumaFrames, OpeningFailuresRaiseTheColourReadersMessages) {
    const std::string text = dir.file("notes.avi");
    std::ofstream(text) << "this is not a video at all\n";
    const std::string empty = dir.file("empty.avi");
    std::ofstream{empty};
    const std::pair<std::string, const char*> cases[] = {
        {text, "Cannot open video sequence: the file holds no video."}, {empty, "Cannot open video sequence: the file holds no video."}, {dir.file("missing.avi"), "Cannot open video sequence: no such file."}};
    for (const auto& [path, message] : cases)
        expectError([&] { LumaVideoSequence s(path, robustHash()); }, cv::Error::StsObjectNotFound, message);
    // Opened by the demuxer, refused for want of a picture: what was opened is let go (the
    // sanitizer build checks that nothing leaks).
    if (haveFfmpeg()) {
        const std::string sound = dir.file("sound.m4a");
        run("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i sine=duration=1 '" + sound + "'");
        expectError([&] { LumaVideoSequence s(sound, robustHash()); }, cv::Error::StsObjectNotFound,
                    "Cannot open video sequence: the file holds no video.");
    }
    expectError([&] { LumaVideoSequence s(dir.path(), robustHash()); }, cv::Error::StsBadArg,
                "Cannot read a directory: only files and character devices are read.");
    const cv::Size huge(8200, 16);
    const std::string hugeVideo = dir.file("huge.avi");
    cv::VideoWriter writer(hugeVideo, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25.0, huge);
    ASSERT_TRUE(writer.isOpened());
    for (int i = 0; i < 3; ++i) writer.write(cv::Mat(huge, CV_8UC3, cv::Scalar::all(40 * i)));
    writer.release();
    expectError([&] { LumaVideoSequence s(hugeVideo, robustHash()); }, cv::Error::StsOutOfRange,
                "Frames of 8200 x 16 pixels are larger than the 8192 x 8192 pixels that are read.");
    expectError([&] { LumaVideoSequence s("", robustHash()); }, cv::Error::StsBadArg,
                "Invalid video sequence filename.");
    expectError([&] { LumaVideoSequence s("", nullptr); }, cv::Error::StsBadArg,
                "Null pointer to FrameDescriptorExtractor given.");
}

}  // namespace
