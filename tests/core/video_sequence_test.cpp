// Frame sources over real decoded videos, and the keyframe rule, on real videos and on a
// scripted sequence that isolates it.
#include "analysis/KeyFramesExtractor.h"
#include "CvErrors.h"
#include "TestSupport.h"
#include "TestVideos.h"
#include "video/VideoSequence.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <sys/stat.h>

#include <opencv2/imgproc.hpp>

namespace {

using namespace tessaly;
using tessaly::test::TempDir;
using tessaly::test::TestVideo;
using tessaly::test::decodeFrameNumber;

// Each call makes a new colour-histogram extractor, so no two sequences or checks share one.
cv::Ptr<FrameDescriptorExtractor> colHist() { return cv::makePtr<ColHistFrameDescriptorExtractor>(); }

using tessaly::test::expectError;

// Fixture for the real-video cases: generated clips in a per-test temporary directory, plus a
// reference decode by plain cv::VideoCapture.
class Videos : public ::testing::Test {
protected:
    // A generated video with `frames` frames; `announced` >= 0 makes the container claim that
    // many instead.
    std::string video(int frames, int announced = -1, bool grey = false, double fps = 25.0) {
        // The counter gives each clip of a test its own file name, so one test can write several
        // clips.
        const std::string path = dir.file("v" + std::to_string(counter++) + ".avi");
        TestVideo clip;
        clip.frames = frames;
        clip.grey = grey;
        clip.fps = fps;
        tessaly::test::writeTestVideo(path, clip);
        // Rewrites the frame count in the AVI header after writing; the frames themselves stay as
        // written.
        if (announced >= 0) tessaly::test::setAviFrameCount(path, announced);
        return path;
    }

    // Every frame of the file, as plain sequential decoding gives it.
    static std::vector<cv::Mat> decodeAll(const std::string& path) {
        // Reads until read() fails. Each frame is cloned because read() may reuse one buffer,
        // which would leave every element showing the last frame.
        cv::VideoCapture capture(path);
        std::vector<cv::Mat> frames;
        cv::Mat frame;
        while (capture.read(frame)) frames.push_back(frame.clone());
        return frames;
    }

    TempDir dir;
    int counter = 0;
};

// ---- CvVideoSequence ----

struct WalkCase {
    // Frames actually written to the file.
    int written;
    // Count written into the header, or -1 to keep the count the writer produced.
    int announced;
    // Number of next() calls that must succeed.
    int expectedGrabs;
};

class Walks : public Videos, public ::testing::WithParamInterface<WalkCase> {};

// Worked cases of the count-minus-one rule: 0 or 1 written frames give no grab, 2 give one, 30
// give 29 and 101 give 100. Announcing 60 for 40 lets decoding run out first, so all 40 are read;
// announcing 20 stops the walk at 19.
INSTANTIATE_TEST_SUITE_P(Containers, Walks,
                         ::testing::Values(WalkCase{0, -1, 0}, WalkCase{1, -1, 0}, WalkCase{2, -1, 1},
                                           WalkCase{30, -1, 29}, WalkCase{100, -1, 99}, WalkCase{101, -1, 100},
                                           // The container overstates its length: every frame is read.
                                           WalkCase{40, 60, 40},
                                           // It understates: the count rules, frames beyond it are never read.
                                           WalkCase{40, 20, 19}),
                         [](const ::testing::TestParamInfo<WalkCase>& info) {
                             // Builds each case name from the written count, plus the announced
                             // count when there is one, for example "40written60announced".
                             return std::to_string(info.param.written) + "written" +
                                    (info.param.announced >= 0 ? std::to_string(info.param.announced) + "announced"
                                                               : std::string());
                         });

TEST_P(Walks, GrabsWhileTheNextIndexIsBelowCountMinusOne) {
    const WalkCase& c = GetParam();
    const std::string path = video(c.written, c.announced, false, 30.0);
    // Before any next(), the meta length and the published count equal the announced value, and
    // both positions are -1.
    CvVideoSequence sequence(path, colHist());
    const int announced = c.announced >= 0 ? c.announced : c.written;
    EXPECT_EQ(sequence.getMeta().fps, 30.0);
    EXPECT_EQ(sequence.getMeta().length, announced);
    EXPECT_EQ(sequence.getPosition(), -1);
    EXPECT_EQ(sequence.getPublishedPosition(), -1);
    EXPECT_EQ(sequence.getPublishedFrameCount(), announced);

    int grabs = 0;
    // Each successful next() sets both the position and the published position to the number of
    // grabs before it, counting from 0.
    while (sequence.next()) {
        ASSERT_EQ(sequence.getPosition(), grabs);
        ASSERT_EQ(sequence.getPublishedPosition(), grabs);
        // Retrieving every frame here shows that the frame under the position is the one decoded.
        ASSERT_EQ(decodeFrameNumber(sequence.getFrame()), grabs);
        ++grabs;
    }
    EXPECT_EQ(grabs, c.expectedGrabs);
    EXPECT_EQ(sequence.getPosition(), c.expectedGrabs - 1);
    // Once the walk ends, the meta length and the published count become the number of frames
    // actually grabbed, whether the header overstated or understated it. With one written frame
    // that number is 0 and the position stays at -1.
    EXPECT_EQ(sequence.getMeta().length, c.expectedGrabs);
    EXPECT_EQ(sequence.getPublishedFrameCount(), c.expectedGrabs);
    // A further next() past the end must neither succeed nor change the length again.
    EXPECT_FALSE(sequence.next()) << "the end stays the end";
    EXPECT_EQ(sequence.getMeta().length, c.expectedGrabs);
    // After the end the last frame grabbed can still be asked for.
    if (grabs > 0) {
        EXPECT_EQ(decodeFrameNumber(sequence.getFrame()), grabs - 1);
    }
}

class Blanking : public VideoSequence::FrameFilter {
public:
    // Overwrites the given frame with zeros, in place.
    void apply(cv::Mat& frame) override { frame.setTo(cv::Scalar::all(0)); }
};

// Overstated by little, the last frame is kept as it was decoded; overstated by much, it is
// decoded again sequentially. Either way it is the frame that sequential decoding gives.
TEST_F(Videos, LastFrameOfAnOverstatingContainerIsTheOneSequentialDecodingGives) {
    // 130 and 400 are the two overstated counts for a 100-frame clip; in both cases the walk must
    // end on the sequentially decoded frame 99.
    for (int announced : {130, 400}) {
        SCOPED_TRACE(announced);
        const std::string path = video(100, announced);
        const std::vector<cv::Mat> frames = decodeAll(path);
        ASSERT_EQ(frames.size(), 100u);
        CvVideoSequence sequence(path, colHist());
        // Walks to the end; only the state the walk leaves behind is checked.
        while (sequence.next()) {
        }
        ASSERT_EQ(sequence.getPosition(), 99);
        const cv::Mat last = sequence.getFrame();
        ASSERT_EQ(last.size(), frames[99].size());
        // A NORM_INF of 0 means that no pixel value differs.
        EXPECT_EQ(cv::norm(last, frames[99], cv::NORM_INF), 0.0);
        // The sequence's descriptor must match a fresh histogram of the reference frame, so it was
        // computed from exactly that picture.
        EXPECT_EQ(sequence.getDescriptor()->distance(*colHist()->extract(frames[99])), 0.0);
        // A filter that changes the frame in place does not change what the next call gets.
        sequence.setFrameFilter(cv::makePtr<Blanking>());
        // countNonZero takes a single channel, hence the reshape; with the blanking filter set,
        // the returned frame is all zeros.
        EXPECT_EQ(cv::countNonZero(sequence.getFrame().reshape(1)), 0);
        // The base filter leaves frames unchanged, so the original last frame must come back,
        // which shows that Blanking zeroed a copy and not the stored frame.
        sequence.setFrameFilter(cv::makePtr<VideoSequence::FrameFilter>());
        EXPECT_EQ(cv::norm(sequence.getFrame(), frames[99], cv::NORM_INF), 0.0);
    }
}

// Codecs whose frames depend on others (long-GOP H.264 with B-frames, VP9 with hidden reference
// frames) in an AVI that overstates its count: a seek to the last frame does not land on the
// picture that sequential decoding gives, the walk's last frame must.
TEST_F(Videos, LastFrameOfAnOverstatingInterFrameContainerIsExact) {
    // The encoders run through the ffmpeg command line, so without it the case is skipped instead
    // of failed.
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string raw = dir.file("frames.avi");
    TestVideo clip;
    clip.frames = 70;
    // The frames are first written with the default test codec and then re-encoded below.
    tessaly::test::writeTestVideo(raw, clip);
    // H.264 with long GOPs and two B-frames, and VP9 with alternate reference frames and a lag, so
    // that frames depend on other frames.
    const char* const encoders[] = {"libx264 -preset veryfast -g 50 -bf 2 -pix_fmt yuv420p",
                                    "libvpx-vp9 -b:v 300k -g 60 -auto-alt-ref 1 -lag-in-frames 16 -deadline realtime"};
    for (const char* encoder : encoders) {
        // Both counts overstate the 70 frames written, one by 20 and one by 230.
        for (int announced : {90, 300}) {
            SCOPED_TRACE(std::string(encoder) + " announcing " + std::to_string(announced));
            const std::string path = dir.file("inter" + std::to_string(counter++) + ".avi");
            // The paths are wrapped in single quotes for the shell.
            const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + raw + "' -c:v " +
                                        encoder + " '" + path + "'";
            ASSERT_EQ(std::system(command.c_str()), 0);
            tessaly::test::setAviFrameCount(path, announced);
            // The reference is whatever sequential decoding of the re-encoded file yields, and it
            // must hold at least 60 frames.
            const std::vector<cv::Mat> frames = decodeAll(path);
            ASSERT_GE(frames.size(), 60u);
            CvVideoSequence sequence(path, colHist());
            while (sequence.next()) {
            }
            // The walk must end after exactly as many frames as sequential decoding gave.
            ASSERT_EQ(sequence.getPosition() + 1, static_cast<int>(frames.size()));
            EXPECT_EQ(cv::norm(sequence.getFrame(), frames.back(), cv::NORM_INF), 0.0);
        }
    }
}

// A few kilobytes of garbage inside an H.264 stream cost the frames they hit, not the rest of the
// video: the walk reads every frame that the decoder can still make, numbered as decoded.
TEST_F(Videos, DamagedStretchCostsOnlyItsOwnFrames) {
    // Without ffmpeg the case is skipped instead of failed.
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string raw = dir.file("frames.avi");
    const std::string path = dir.file("damaged.mp4");
    TestVideo clip;
    clip.frames = 300;
    tessaly::test::writeTestVideo(raw, clip);
    // -g 25 limits the distance between H.264 keyframes to 25 frames.
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + raw +
                                "' -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p '" + path + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    tessaly::test::damageFile(path, 0.3, 2048);

    CvVideoSequence sequence(path, colHist());
    // The damage leaves the announced length at 300.
    ASSERT_EQ(sequence.getAnnouncedLength(), 300);
    int grabs = 0;
    while (sequence.next()) ASSERT_EQ(sequence.getPosition(), grabs++);
    // More than 200 frames means the walk went past the damage; fewer than 299 means frames were
    // lost, because 299 is a full read under the count-minus-one rule.
    EXPECT_GT(grabs, 200) << "the walk stopped at the damage";
    EXPECT_LT(grabs, 299) << "the damage cost no frame";
    EXPECT_EQ(sequence.getMeta().length, grabs);
    // The last frame read is a picture from the end of the video, under a smaller number.
    EXPECT_GE(decodeFrameNumber(sequence.getFrame()), 290);
    // The warning names how many of the announced frames were read. 299 of 300 counts as complete,
    // because the count-minus-one rule reads no more, and 0 of 0 gives no warning either.
    EXPECT_EQ(shortReadWarning(grabs, 300),
              "only " + std::to_string(grabs) + " of the 300 frames that the video announces could be read.");
    EXPECT_EQ(shortReadWarning(299, 300), "");
    EXPECT_EQ(shortReadWarning(0, 0), "");
}

TEST_F(Videos, TruncatedFileEndsWhereItsDataEnds) {
    const std::string path = video(100);
    std::ifstream in(path, std::ios::binary);
    // Reads the whole AVI into memory.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string truncated = dir.file("truncated.avi");
    // Writes only the first half of the bytes, so the header is whole while the second half of the
    // data is gone.
    std::ofstream(truncated, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));

    const std::vector<cv::Mat> frames = decodeAll(truncated);
    CvVideoSequence sequence(truncated, colHist());
    EXPECT_EQ(sequence.getMeta().length, 100) << "the header still announces the whole video";
    int grabs = 0;
    while (sequence.next()) ++grabs;
    // About half of the 100 frames survive; the bounds of 30 and 60 leave room on either side.
    EXPECT_GT(grabs, 30);
    EXPECT_LT(grabs, 60);
    // The walk reads exactly the frames that sequential decoding of the cut file gives.
    EXPECT_EQ(grabs, static_cast<int>(frames.size()));
    EXPECT_EQ(sequence.getMeta().length, grabs);
    // The cut frame decodes as whatever sequential decoding makes of it.
    EXPECT_EQ(cv::norm(sequence.getFrame(), frames.back(), cv::NORM_INF), 0.0);
}

TEST_F(Videos, GreyVideoDecodesToThreeChannels) {
    // A single-channel clip of three frames.
    CvVideoSequence sequence(video(3, -1, true), colHist());
    ASSERT_TRUE(sequence.next());
    const cv::Mat frame = sequence.getFrame();
    // The grey clip comes back as 8-bit three-channel frames, and the descriptor is still a colour
    // histogram.
    EXPECT_EQ(frame.type(), CV_8UC3);
    EXPECT_EQ(decodeFrameNumber(frame), 0);
    EXPECT_EQ(sequence.getDescriptor()->getType(), FrameDescriptor::COLHIST);
}

TEST_F(Videos, OpeningFailuresRaiseTheirMessages) {
    const std::string text = dir.file("notes.avi");
    std::ofstream(text) << "this is not a video at all\n";
    const std::string empty = dir.file("empty.avi");
    std::ofstream{empty};
    const std::pair<std::string, const char*> cases[] = {
        {text, "Cannot open video sequence: the file holds no video."}, {empty, "Cannot open video sequence: the file holds no video."}, {dir.file("missing.avi"), "Cannot open video sequence: no such file."}};
    for (const auto& [path, message] : cases)
        expectError([&] { CvVideoSequence s(path, colHist()); }, cv::Error::StsObjectNotFound, message);
    // Refused before opening: a FIFO without a writer would block the open forever.
    const std::string fifo = dir.file("fifo.avi");
    // Read and write for the owner only; nothing here ever opens the FIFO.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<std::string, std::string> refused[] = {
        {dir.path(), "Cannot read a directory: only files and character devices are read."},
        {fifo, "Cannot read a FIFO: only files and character devices are read."},
    };
    for (const auto& [path, message] : refused)
        expectError([&] { CvVideoSequence s(path, colHist()); }, cv::Error::StsBadArg, message);
    // Frames beyond 8192 pixels on a side are refused at opening, before any is decoded.
    for (const cv::Size size : {cv::Size(8200, 16), cv::Size(16, 8200)}) {
        const std::string huge = dir.file("huge" + std::to_string(size.width) + ".avi");
        // MJPG at 25 fps writes three oversized frames, with grey levels 0, 40 and 80.
        cv::VideoWriter writer(huge, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25.0, size);
        ASSERT_TRUE(writer.isOpened());
        for (int i = 0; i < 3; ++i) writer.write(cv::Mat(size, CV_8UC3, cv::Scalar::all(40 * i)));
        // Released so that the file is complete on disk before it is opened.
        writer.release();
        expectError([&] { CvVideoSequence s(huge, colHist()); }, cv::Error::StsOutOfRange,
                    "Frames of " + std::to_string(size.width) + " x " + std::to_string(size.height) +
                        " pixels are larger than the 8192 x 8192 pixels that are read.");
    }
    // An empty name raises StsBadArg with its own message.
    expectError([&] { CvVideoSequence s("", colHist()); }, cv::Error::StsBadArg, "Invalid video sequence filename.");
    // The extractor is checked before the name.
    expectError([&] { CvVideoSequence s("", nullptr); }, cv::Error::StsBadArg,
                "Null pointer to FrameDescriptorExtractor given.");
}

TEST_F(Videos, NullReplacementsAreRefused) {
    CvVideoSequence sequence(video(2), colHist());
    expectError([&] { sequence.setFrameDescriptorExtractor(nullptr); }, cv::Error::StsBadArg,
                "Null pointer to FrameDescriptorExtractor given.");
    expectError([&] { sequence.setFrameFilter(nullptr); }, cv::Error::StsBadArg, "Null pointer to FrameFilterPtr given.");
}

class Inverting : public VideoSequence::FrameFilter {
public:
    // Inverts the frame in place, so the expected result is easy to compute from the reference.
    void apply(cv::Mat& frame) override { cv::bitwise_not(frame, frame); }
};

TEST_F(Videos, FilterChangesWhatTheDescriptorIsComputedFrom) {
    const std::string path = video(5);
    const std::vector<cv::Mat> frames = decodeAll(path);
    CvVideoSequence sequence(path, colHist());
    ASSERT_TRUE(sequence.next());
    ASSERT_TRUE(sequence.next());
    // Before any filter is set, getFrame and retrieve both give the decoded frame 1.
    EXPECT_EQ(cv::norm(sequence.getFrame(), frames[1], cv::NORM_INF), 0.0) << "the base filter changes nothing";
    EXPECT_EQ(cv::norm(sequence.retrieve(), frames[1], cv::NORM_INF), 0.0);
    // Set after the frame was grabbed and still applied to it, because the filter acts when the
    // frame is asked for.
    sequence.setFrameFilter(cv::makePtr<Inverting>());
    cv::Mat inverted;
    cv::bitwise_not(frames[1], inverted);
    EXPECT_EQ(cv::norm(sequence.getFrame(), inverted, cv::NORM_INF), 0.0);
    // The descriptor follows the filtered frame: distance 0 to the histogram of the inverted frame
    // and more than 0 to that of the original.
    EXPECT_EQ(sequence.getDescriptor()->distance(*colHist()->extract(inverted)), 0.0);
    EXPECT_GT(sequence.getDescriptor()->distance(*colHist()->extract(frames[1])), 0.0);
    EXPECT_EQ(cv::norm(sequence.retrieve(), frames[1], cv::NORM_INF), 0.0) << "retrieve is never filtered";
}

TEST_F(Videos, ResetRewindsTheCaptureAndThePosition) {
    CvVideoSequence sequence(video(10), colHist());
    // Four grabs put the position at 3 before the reset.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(sequence.next());
    // reset reports success and both positions return to -1; the next grab gives frame 0 again.
    EXPECT_TRUE(sequence.reset());
    EXPECT_EQ(sequence.getPosition(), -1);
    EXPECT_EQ(sequence.getPublishedPosition(), -1);
    ASSERT_TRUE(sequence.next());
    EXPECT_EQ(sequence.getPosition(), 0);
    EXPECT_EQ(decodeFrameNumber(sequence.getFrame()), 0);
}

TEST_F(Videos, ReleasedCaptureEndsTheWalk) {
    CvVideoSequence sequence(video(10), colHist());
    ASSERT_TRUE(sequence.next());
    // Releasing the capture from outside makes the next grab fail.
    sequence.getCapture()->release();
    EXPECT_FALSE(sequence.next());
    // The failed grab counts as the end, so the length becomes the single frame grabbed.
    EXPECT_EQ(sequence.getMeta().length, 1);
}

// ---- LinearKeyFramesExtractor on a scripted sequence ----

// Describes a frame by its single pixel value, so a keyframe shows which frame it was made of.
class ValueExtractor : public FrameDescriptorExtractor {
public:
    // The descriptor vector is a copy of the frame, so for the 1 x 1 frames of ScriptedSequence
    // its only element is the frame index.
    cv::Ptr<FrameDescriptor> extract(const cv::Mat& frame) const override {
        CV_Assert(!frame.empty());
        return cv::makePtr<VectorFrameDescriptor>(FrameDescriptor::SURF, frame.clone());
    }
    void setDefaultParameters() override {}
    int getType() const override {
        // Counts type queries through a mutable member, because getType is const; the rule cases
        // expect one query per extract.
        ++typeQueries;
        return FrameDescriptor::SURF;
    }
    cv::Ptr<FrameDescriptor> createDescriptor() const override {
        // An empty descriptor of the same type.
        return cv::makePtr<VectorFrameDescriptor>(FrameDescriptor::SURF, cv::Mat());
    }
    mutable int typeQueries = 0;
};

// A sequence of `frames` frames whose pixel holds the frame index; it can ask for a stop when
// it reaches a given position.
class ScriptedSequence : public VideoSequence {
public:
    // Overrides only grab, reset and retrieve; positions and stop requests come from the
    // VideoSequence base.
    ScriptedSequence(int frames, cv::Ptr<FrameDescriptorExtractor> extractor)
        : VideoSequence(extractor), frames(frames) {}
    bool grab() override {
        // At the end the last frame grabbed stays retrievable, as the frame source promises.
        if (next_ >= frames) return false;
        current = next_++;
        // The stop is requested during the grab of `stopAt`, so the walk must notice it before the
        // next grab.
        if (current == stopAt) requestStop();
        return true;
    }
    // Rewinds only the next index; `current` keeps the last frame grabbed.
    bool reset() override {
        next_ = 0;
        return true;
    }
    cv::Mat retrieve() override {
        // Counts retrievals, so the cases can check which frames were decoded.
        ++retrieved;
        // Empty before the first grab; after that, a 1 x 1 CV_32S matrix holding the index of the
        // current frame.
        return current < 0 ? cv::Mat() : cv::Mat(1, 1, CV_32S, cv::Scalar(current));
    }

    int frames;
    // Index that the next grab takes.
    int next_ = 0;
    int current = -1;
    // -1 means that no stop is requested.
    int stopAt = -1;
    int retrieved = 0;
};

struct RuleCase {
    // Frames the scripted sequence yields; every one of them is grabbed, as the length check below
    // confirms.
    int grabbed;
    int step;
    std::vector<int> keyFrames;
};

class KeyFrameRule : public ::testing::TestWithParam<RuleCase> {};

// Every step-th frame from 0 is kept, then the last frame grabbed is appended. 100 frames at step
// 25 keep 0, 25, 50, 75 and close on 99. 101 frames keep 100 by the step and again as the last.
// One frame gives 0 twice, and 25 frames give 0 and 24.
INSTANTIATE_TEST_SUITE_P(Cases, KeyFrameRule,
                         ::testing::Values(RuleCase{100, 25, {0, 25, 50, 75, 99}},
                                           RuleCase{101, 25, {0, 25, 50, 75, 100, 100}},
                                           RuleCase{1, 25, {0, 0}}, RuleCase{30, 25, {0, 25, 29}},
                                           RuleCase{25, 25, {0, 24}}, RuleCase{26, 25, {0, 25, 25}},
                                           RuleCase{5, 1, {0, 1, 2, 3, 4, 4}}, RuleCase{7, 3, {0, 3, 6, 6}}));

TEST_P(KeyFrameRule, KeepsEveryStepAndTheLastFrame) {
    const RuleCase& c = GetParam();
    const cv::Ptr<ValueExtractor> extractor = cv::makePtr<ValueExtractor>();
    const cv::Ptr<ScriptedSequence> sequence = cv::makePtr<ScriptedSequence>(c.grabbed, extractor);
    LinearKeyFramesExtractor keyFramesExtractor(c.step);
    const KeyFrames keyFrames = keyFramesExtractor.extract(sequence);
    EXPECT_EQ(keyFrames.getType(), FrameDescriptor::SURF);
    // extract asks the extractor for its type once per call, not once per frame.
    EXPECT_EQ(extractor->typeQueries, 1);
    ASSERT_EQ(keyFrames.size(), c.keyFrames.size());
    for (size_t i = 0; i < keyFrames.size(); ++i) {
        EXPECT_EQ(keyFrames[i]->getFrameNumber(), c.keyFrames[i]) << i;
        // Segments are numbered by their place in the list.
        EXPECT_EQ(keyFrames[i]->getSegment(), static_cast<int>(i));
        EXPECT_EQ(keyFrames[i]->getDescriptor()->getVector().at<int>(0), c.keyFrames[i]) << "described frame " << i;
    }
    // Only kept frames are ever decoded.
    EXPECT_EQ(sequence->retrieved, static_cast<int>(c.keyFrames.size()));
    // The walk reaches the end, so the length is the number of frames grabbed.
    EXPECT_EQ(sequence->getMeta().length, c.grabbed);
    EXPECT_EQ(keyFramesExtractor.getFrameStep(), c.step) << "extract leaves the extractor as it was";
}

TEST(KeyFrameRule, NoFrameAtAllIsAnError) {
    const cv::Ptr<ScriptedSequence> sequence = cv::makePtr<ScriptedSequence>(0, cv::makePtr<ValueExtractor>());
    // With no frame grabbed, the extractor raises StsError before retrieving anything.
    expectError([&] { LinearKeyFramesExtractor(25).extract(sequence); }, cv::Error::StsError,
                "Video sequence contains no frames.");
    EXPECT_EQ(sequence->retrieved, 0);
}

TEST(KeyFrameRule, FrameStepMustBePositive) {
    for (int step : {0, -1, -25}) {
        // A step of 0 or below is refused both at construction and by the setter.
        expectError([&] { LinearKeyFramesExtractor e(step); }, cv::Error::StsBadArg, "Invalid frame step.");
        LinearKeyFramesExtractor extractor(5);
        expectError([&] { extractor.setFrameStep(step); }, cv::Error::StsBadArg, "Invalid frame step.");
        // A refused setter call leaves the earlier step of 5 in place.
        EXPECT_EQ(extractor.getFrameStep(), 5);
    }
}

TEST(KeyFrameRule, StopRequestEndsTheWalkBetweenFrames) {
    const cv::Ptr<ScriptedSequence> sequence = cv::makePtr<ScriptedSequence>(1000, cv::makePtr<ValueExtractor>());
    // At step 25, frames 0 and 25 are kept before the stop at 60.
    sequence->stopAt = 60;
    expectError([&] { LinearKeyFramesExtractor(25).extract(sequence); }, cv::Error::StsError,
                "Video analysis was cancelled.");
    EXPECT_EQ(sequence->getPosition(), 60) << "no frame is grabbed after the request";

    const cv::Ptr<ScriptedSequence> stopped = cv::makePtr<ScriptedSequence>(10, cv::makePtr<ValueExtractor>());
    // A request made before the walk starts ends it before the first grab, so the position stays
    // at -1.
    stopped->requestStop();
    expectError([&] { LinearKeyFramesExtractor(25).extract(stopped); }, cv::Error::StsError,
                "Video analysis was cancelled.");
    EXPECT_EQ(stopped->getPosition(), -1);
}

// ---- LinearKeyFramesExtractor on real videos ----

struct VideoRuleCase {
    int written;
    // Count written into the header, or -1 to keep the writer's count.
    int announced;
    int step;
    // Expected frame numbers in order, the last one appended by the end rule.
    std::vector<int> keyFrames;
};

class KeyFramesOfVideos : public Videos, public ::testing::WithParamInterface<VideoRuleCase> {};

// The same rule on real clips, where the count-minus-one walk ends one frame early. 100 frames
// grab 0 to 98, so 98 closes the list; 102 frames grab 0 to 100, so 100 appears twice; 2 frames
// grab only 0, which is kept once by the step and once as the last.
INSTANTIATE_TEST_SUITE_P(
    Containers, KeyFramesOfVideos,
    ::testing::Values(VideoRuleCase{100, -1, 25, {0, 25, 50, 75, 98}},
                      VideoRuleCase{102, -1, 25, {0, 25, 50, 75, 100, 100}},
                      VideoRuleCase{2, -1, 25, {0, 0}}, VideoRuleCase{30, -1, 25, {0, 25, 28}},
                      VideoRuleCase{6, -1, 1, {0, 1, 2, 3, 4, 4}},
                      // A container that claims 130 frames but holds 100: frame 99 closes the list.
                      VideoRuleCase{100, 130, 25, {0, 25, 50, 75, 99}},
                      // One that claims 102 but holds 101: the count still rules.
                      VideoRuleCase{101, 102, 25, {0, 25, 50, 75, 100, 100}}));

TEST_P(KeyFramesOfVideos, DescribeExactlyTheKeptFrames) {
    const VideoRuleCase& c = GetParam();
    const std::string path = video(c.written, c.announced);
    const std::vector<cv::Mat> frames = decodeAll(path);
    const cv::Ptr<FrameDescriptorExtractor> extractor = colHist();
    const cv::Ptr<CvVideoSequence> sequence = cv::makePtr<CvVideoSequence>(path, extractor);
    // The keyframe extractor walks the CvVideoSequence itself.
    const KeyFrames keyFrames = LinearKeyFramesExtractor(c.step).extract(sequence);
    EXPECT_EQ(keyFrames.getType(), FrameDescriptor::COLHIST);
    ASSERT_EQ(keyFrames.size(), c.keyFrames.size());
    for (size_t i = 0; i < keyFrames.size(); ++i) {
        const int number = keyFrames[i]->getFrameNumber();
        EXPECT_EQ(number, c.keyFrames[i]);
        EXPECT_EQ(keyFrames[i]->getSegment(), static_cast<int>(i));
        // Each keyframe's histogram must be at distance 0 from a fresh histogram of the
        // sequentially decoded frame with that number.
        EXPECT_EQ(keyFrames[i]->getDescriptor()->distance(*extractor->extract(frames[size_t(number)])), 0.0)
            << "keyframe " << i << " is not frame " << number;
    }
    // The walk ends on the last keyframe, so the length is its number plus one.
    EXPECT_EQ(sequence->getMeta().length, c.keyFrames.back() + 1);
}

TEST_F(Videos, OneFrameContainerHasNoFrameToDescribe) {
    // A one-frame clip, an empty clip and a ten-frame clip whose header claims one frame all give
    // no grab under the count-minus-one rule.
    for (const std::string& path : {video(1), video(0), video(10, 1)}) {
        const cv::Ptr<CvVideoSequence> sequence = cv::makePtr<CvVideoSequence>(path, colHist());
        expectError([&] { LinearKeyFramesExtractor(25).extract(sequence); }, cv::Error::StsError,
                    "Video sequence contains no frames.");
        // The failed walk still sets the length to the 0 frames grabbed.
        EXPECT_EQ(sequence->getMeta().length, 0);
    }
}

}  // namespace
