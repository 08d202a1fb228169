// The robust analysis leaves undecoded the frames no sample falls on, where the decoder can drop
// them: the samples must be exactly those of decoding every frame, on streams whose stamps behave
// and on those whose stamps do not, and a left-out frame asked for after all is still there.
#include "TestSupport.h"
#include "TestVideos.h"
#include "descriptors/FrameDescriptorExtractor.h"
#include "methods/robust/RobustHashDescriptor.h"
#include "methods/robust/TimeSampledKeyFramesExtractor.h"
#include "video/DecoderThreadShare.h"
#include "video/LumaVideoSequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace {

using namespace tessaly;
using tessaly::test::TempDir;

// The robust analysis's picture width, so that the pictures hashed are the analysis's own.
constexpr int WORKING_WIDTH = 320;

bool haveFfmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

cv::Ptr<FrameDescriptorExtractor> robustHash() {
    registerRobustHashKind();
    return FrameDescriptorExtractor::getExtractor(FrameDescriptor::ROBUSTHASH);
}

// The reader as it was before frames were left out: every frame decoded.
class EveryFrameDecoded : public LumaVideoSequence {
public:
    using LumaVideoSequence::LumaVideoSequence;
    void expectSamplesEvery(double) override {}
};

struct Sampled {
    KeyFrames keyFrames{FrameDescriptor::ROBUSTHASH};
    int frames = 0;
    long long leftOut = 0;
};

template <class Sequence>
Sampled sample(const std::string& path) {
    cv::Ptr<Sequence> sequence = cv::makePtr<Sequence>(path, robustHash(), WORKING_WIDTH);
    Sampled sampled;
    sampled.keyFrames = TimeSampledKeyFramesExtractor(5.0).extract(sequence);
    sampled.frames = sequence->getMeta().length;
    sampled.leftOut = sequence->framesLeftOut();
    return sampled;
}

void expectSameSamples(const Sampled& actual, const Sampled& expected) {
    EXPECT_EQ(actual.frames, expected.frames);
    ASSERT_EQ(actual.keyFrames.size(), expected.keyFrames.size());
    for (size_t i = 0; i < expected.keyFrames.size(); ++i) {
        SCOPED_TRACE("sample " + std::to_string(i));
        const KeyFrame& a = *actual.keyFrames[i];
        const KeyFrame& e = *expected.keyFrames[i];
        ASSERT_EQ(a.getFrameNumber(), e.getFrameNumber());
        ASSERT_EQ(a.getSegment(), e.getSegment());
        const auto& ah = dynamic_cast<const RobustHashDescriptor&>(*a.getDescriptor());
        const auto& eh = dynamic_cast<const RobustHashDescriptor&>(*e.getDescriptor());
        EXPECT_TRUE(ah.getWhole() == eh.getWhole());
        EXPECT_TRUE(ah.getReshaped() == eh.getReshaped());
        EXPECT_TRUE(ah.getBetween() == eh.getBetween());
        EXPECT_EQ(ah.getStructure(), eh.getStructure());
    }
    const auto& ag = actual.keyFrames.getGaps();
    const auto& eg = expected.keyFrames.getGaps();
    ASSERT_EQ(ag.size(), eg.size());
    for (size_t i = 0; i < eg.size(); ++i) {
        EXPECT_EQ(ag[i].frame, eg[i].frame);
        EXPECT_EQ(ag[i].seconds, eg[i].seconds);
    }
}

class SampledDecoding : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    }

    // Runs ffmpeg in the scratch folder; `output` is a name in it.
    std::string ffmpeg(const std::string& arguments, const std::string& output) {
        const std::string command = "cd '" + dir.path() + "' && ffmpeg -nostdin -hide_banner -loglevel error -y " +
                                    arguments + " '" + output + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return dir.file(output);
    }

    // Moving pictures in which every frame differs from its neighbours, at `rate` frames a second.
    static std::string moving(const std::string& rate, double seconds) {
        return "-f lavfi -i \"testsrc2=s=192x108:r=" + rate + ":d=" + std::to_string(seconds) +
               "[a];life=s=192x108:r=" + rate + ":mold=10:ratio=0.1:death_color=#203040[b];[a][b]blend=all_mode="
               "average:shortest=1,format=yuv420p\" ";
    }

    TempDir dir;
};

const char* const BFRAMES = " -c:v libx264 -preset veryfast -bf 3 -g 60 ";

// Streams with B-frames whose stamps behave, at frame rates whose frames fall on the sample
// moments in every way, and ones whose stamps misbehave, where nothing may be left out wrongly.
// Each is sampled as decoding every frame samples it, to the bit.
TEST_F(SampledDecoding, SamplesAreThoseOfDecodingEveryFrame) {
    const struct {
        const char* name;
        std::string arguments;
        const char* file;
        bool leavesOut;
    } cases[] = {
        {"25 fps", moving("25", 6) + BFRAMES, "p25.mp4", true},
        {"NTSC 29.97 fps", moving("30000/1001", 5) + BFRAMES, "ntsc.mp4", true},
        {"60 fps", moving("60", 3) + BFRAMES, "p60.mp4", true},
        {"24 fps, clock from 1.4 s", moving("24", 5) + BFRAMES + "-output_ts_offset 1.4", "late.ts", true},
        {"HEVC", moving("25", 4) + " -c:v libx265 -preset ultrafast -x265-params bframes=3:log-level=none",
         "hevc.mp4", true},
        {"matroska", moving("25", 4) + BFRAMES, "b.mkv", false},
        {"variable rate", moving("25", 6) + "-vf \"select='if(lt(t,3),not(mod(n,3)),1)'\" -fps_mode vfr" + BFRAMES,
         "vfr.mp4", false},
        {"clock jump", moving("25", 6) + "-vf \"setpts='if(gte(N,80),PTS+36000/TB,PTS)'\" -fps_mode passthrough" +
                           BFRAMES,
         "jump.mp4", false},
        {"no B-frames", moving("25", 4) + " -c:v libx264 -preset veryfast -bf 0", "ip.mp4", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = ffmpeg(c.arguments, c.file);
        const Sampled expected = sample<EveryFrameDecoded>(path);
        const Sampled actual = sample<LumaVideoSequence>(path);
        expectSameSamples(actual, expected);
        {
            // Without frame threads the decoder takes each packet's skip setting at once.
            SCOPED_TRACE("one decoder thread, as a worker of several");
            const DecoderThreadShare oneThread(1);
            expectSameSamples(sample<LumaVideoSequence>(path), expected);
        }
        EXPECT_EQ(expected.leftOut, 0);
        if (c.leavesOut) {
            EXPECT_GT(actual.leftOut, actual.frames / 5) << "hardly a frame left out";
        }
    }
}

// A file cut from the middle of a group of pictures carries frames the demuxer marks as not
// shown, and a clock that restarts in a joined transport stream: still the same samples.
TEST_F(SampledDecoding, CutAndJoinedStreamsGiveTheSameSamples) {
    const std::string whole = ffmpeg(moving("25", 8) + BFRAMES, "whole.mp4");
    const std::string part = ffmpeg(moving("25", 5) + BFRAMES, "part.ts");
    const std::string paths[] = {
        ffmpeg("-ss 2.3 -i '" + whole + "' -c copy", "cut.mp4"),
        ffmpeg("-i 'concat:" + part + "|" + part + "' -c copy", "joined.ts"),
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        expectSameSamples(sample<LumaVideoSequence>(path), sample<EveryFrameDecoded>(path));
    }
}

// Damage inside the stream ends the leaving out. A damaged packet that was left out still counts
// as a frame where decoding it would have failed (it is never looked at): the frames after it may
// be numbered higher by at most the packets the damaged bytes span, but the samples are the same
// pictures at the same moments.
TEST_F(SampledDecoding, DamageEndsTheLeavingOut) {
    const std::string path = ffmpeg(moving("25", 8) + BFRAMES, "damaged.mp4");
    const int damagedBytes = 4096;
    tessaly::test::damageFile(path, 0.5, damagedBytes);
    const Sampled expected = sample<EveryFrameDecoded>(path);
    const Sampled actual = sample<LumaVideoSequence>(path);
    const double bytesPerPacket = double(std::filesystem::file_size(path)) / std::max(1, actual.frames);
    const int spannedPackets = static_cast<int>(std::ceil(damagedBytes / bytesPerPacket)) + 1;
    EXPECT_NEAR(actual.frames, expected.frames, spannedPackets);
    ASSERT_EQ(actual.keyFrames.size(), expected.keyFrames.size());
    int differentPictures = 0;
    for (size_t i = 0; i < expected.keyFrames.size(); ++i) {
        const KeyFrame& a = *actual.keyFrames[i];
        const KeyFrame& e = *expected.keyFrames[i];
        EXPECT_NEAR(a.getFrameNumber(), e.getFrameNumber(), spannedPackets) << "sample " << i;
        const auto& ah = dynamic_cast<const RobustHashDescriptor&>(*a.getDescriptor());
        const auto& eh = dynamic_cast<const RobustHashDescriptor&>(*e.getDescriptor());
        differentPictures += ah.getWhole() != eh.getWhole();
    }
    // Only the damaged stretch, which decoders conceal as they can, may differ.
    EXPECT_LE(differentPictures, 3);
}

// A walk that asks for the picture of a frame it said it would not need gets that frame, decoded
// again, and every frame from then on.
TEST_F(SampledDecoding, ALeftOutFrameAskedForIsDecodedAfterAll) {
    const std::string path = ffmpeg(moving("25", 4) + BFRAMES, "asked.mp4");
    EveryFrameDecoded whole(path, robustHash());
    LumaVideoSequence sparing(path, robustHash());
    sparing.expectSamplesEvery(0.1);
    int frames = 0;
    while (whole.next()) {
        ASSERT_TRUE(sparing.next());
        EXPECT_EQ(sparing.getFrameTime(), whole.getFrameTime());
        if (frames++ < 40) continue;
        // From frame 40 on every picture is wanted.
        EXPECT_EQ(cv::norm(sparing.getFrame(), whole.getFrame(), cv::NORM_INF), 0.0) << "frame " << frames - 1;
    }
    EXPECT_FALSE(sparing.next());
    EXPECT_GT(sparing.framesLeftOut(), 0);
}

}  // namespace
