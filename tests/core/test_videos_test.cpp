// The synthetic videos every other test relies on: their frame codes, scenes and container
// frame counts must be exactly what the generator promises.
#include "TestSupport.h"
#include "TestVideos.h"

#include <gtest/gtest.h>

#include <fstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace {

using namespace tessaly::test;

// Decodes each frame until read fails, so a capture that did not open gives an empty list. A frame
// without a code adds −1.
std::vector<int> decodedFrameNumbers(const std::string& path) {
    cv::VideoCapture capture(path);
    std::vector<int> numbers;
    cv::Mat frame;
    while (capture.read(frame)) numbers.push_back(decodeFrameNumber(frame));
    return numbers;
}

// Returns 0, 1, …, count − 1.
std::vector<int> iota(int count) {
    std::vector<int> v(count);
    for (int i = 0; i < count; ++i) v[i] = i;
    return v;
}

TEST(TestFrame, FrameNumberSurvivesStrongJpegCompression) {
    const std::vector<cv::Size> sizes = {{160, 120}, {64, 48}, {640, 360}};
    for (const cv::Size size : sizes) {
        // Covers both ends of the codable range, 0 and 65535, and values around byte boundaries.
        for (int number : {0, 1, 2, 25, 255, 256, 1234, 40000, 65535}) {
            // The scene and the index inside it vary with the number, so the code must be readable
            // over many pictures.
            const cv::Mat frame = testFrame(number % 7, number % 50, number, size.width, size.height);
            ASSERT_EQ(frame.type(), CV_8UC3);
            ASSERT_EQ(frame.size(), size);
            EXPECT_EQ(decodeFrameNumber(frame), number) << size;
            std::vector<uchar> jpeg;
            // JPEG quality 40 is heavy compression; the code must still decode.
            cv::imencode(".jpg", frame, jpeg, {cv::IMWRITE_JPEG_QUALITY, 40});
            EXPECT_EQ(decodeFrameNumber(cv::imdecode(jpeg, cv::IMREAD_COLOR)), number) << size;
            cv::Mat grey;
            cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
            // A single-channel grey frame must decode too.
            EXPECT_EQ(decodeFrameNumber(grey), number) << size;
        }
    }
}

TEST(TestFrame, FramesWithoutCodeDecodeAsMinusOne) {
    // Empty, grey, black and white frames hold no readable code.
    EXPECT_EQ(decodeFrameNumber(cv::Mat()), -1);
    EXPECT_EQ(decodeFrameNumber(cv::Mat(120, 160, CV_8UC3, cv::Scalar(128, 128, 128))), -1);
    EXPECT_EQ(decodeFrameNumber(cv::Mat(120, 160, CV_8UC3, cv::Scalar(0, 0, 0))), -1);
    EXPECT_EQ(decodeFrameNumber(cv::Mat(120, 160, CV_8UC3, cv::Scalar(255, 255, 255))), -1);
    // One flipped bit breaks the parity.
    cv::Mat frame = testFrame(0, 0, 300, 160, 120);
    cv::Mat flipped = frame.clone();
    // Inverts a 4×6 patch inside the bottom quarter of the frame, which is the strip picture()
    // cuts away.
    cv::bitwise_not(flipped(cv::Rect(8 * 10 + 2, 112, 4, 6)), flipped(cv::Rect(8 * 10 + 2, 112, 4, 6)));
    EXPECT_EQ(decodeFrameNumber(frame), 300);
    EXPECT_EQ(decodeFrameNumber(flipped), -1);
}

TEST(TestFrame, RejectsSizesAndNumbersItCannotCode) {
    // A width of 30 is too narrow, and numbers outside 0..65535 cannot be coded.
    EXPECT_THROW(testFrame(0, 0, 0, 30, 120), std::invalid_argument);
    EXPECT_THROW(testFrame(0, 0, -1, 160, 120), std::invalid_argument);
    EXPECT_THROW(testFrame(0, 0, 65536, 160, 120), std::invalid_argument);
}

// For 120 rows this keeps rows 0..89.
cv::Mat picture(const cv::Mat& frame) {
    // The picture without the code strip, which differs with the frame number.
    return frame(cv::Rect(0, 0, frame.cols, frame.rows * 3 / 4));
}

// How different two pictures look overall: L1 distance of their coarse colour histograms, the
// kind of difference the frame descriptors see (0 equal, 2 disjoint).
double lookDistance(const cv::Mat& a, const cv::Mat& b) {
    // 8 bins per channel gives 512 bins. Dividing by the pixel count makes the histogram sum to 1,
    // which bounds the L1 distance to 0..2.
    auto histogram = [](const cv::Mat& image) {
        cv::Mat hist;
        const int channels[] = {0, 1, 2};
        const int bins[] = {8, 8, 8};
        const float range[] = {0, 256};
        const float* ranges[] = {range, range, range};
        cv::Mat pic = picture(image);
        cv::calcHist(&pic, 1, channels, cv::Mat(), hist, 3, bins, ranges);
        return cv::Mat(hist / double(pic.total()));
    };
    return cv::norm(histogram(a), histogram(b), cv::NORM_L1);
}

TEST(TestFrame, ScenesDifferClearlyAndChangeSmoothlyInside) {
    const int w = 160, h = 120, scenes = 16;
    for (int scene = 0; scene < scenes; ++scene) {
        const cv::Mat first = testFrame(scene, 10, 0, w, h);
        const cv::Mat nextFrame = testFrame(scene, 11, 1, w, h);
        const cv::Mat later = testFrame(scene, 40, 2, w, h);
        // Consecutive frames of a scene must differ somewhere, so no scene is a still image.
        EXPECT_GT(cv::norm(picture(first), picture(nextFrame), cv::NORM_L1), 0.0) << "scene " << scene << " is still";
        const double drift = lookDistance(first, later);
        // From index 10 to 40, a scene's look drifts by less than 0.2.
        EXPECT_LT(drift, 0.2) << "scene " << scene;
        for (int other = 0; other < scenes; ++other) {
            if (other == scene) continue;
            // Every pair of different scenes must differ by more than 0.8.
            EXPECT_GT(lookDistance(first, testFrame(other, 10, 0, w, h)), 0.8) << "scenes " << scene << ", " << other;
        }
        // The picture depends on the scene and the index inside it, never on the frame number.
        EXPECT_EQ(cv::norm(picture(first), picture(testFrame(scene, 10, 999, w, h)), cv::NORM_L1), 0.0);
    }
}

TEST(SceneRuns, ExpandsRunsInOrder) {
    // Each pair is a scene and its run length.
    EXPECT_EQ(sceneRuns({{1, 2}, {7, 3}, {1, 1}}), (std::vector<int>{1, 1, 7, 7, 7, 1}));
    EXPECT_TRUE(sceneRuns({}).empty());
}

class WrittenVideo : public ::testing::Test {
protected:
    // A temporary directory per test for the written files.
    TempDir dir;
};

TEST_F(WrittenVideo, HasExactCountRateSizeAndFrameCodes) {
    for (int frames : {1, 2, 30}) {
        const std::string path = dir.file("v" + std::to_string(frames) + ".avi");
        TestVideo video;
        video.frames = frames;
        video.fps = 30.0;
        video.width = 96;
        video.height = 64;
        writeTestVideo(path, video);
        cv::VideoCapture capture(path);
        ASSERT_TRUE(capture.isOpened());
        // The container's frame count must equal the number of frames written, even for one or two
        // frames.
        EXPECT_EQ(capture.get(cv::CAP_PROP_FRAME_COUNT), frames);
        EXPECT_DOUBLE_EQ(capture.get(cv::CAP_PROP_FPS), 30.0);
        EXPECT_EQ(capture.get(cv::CAP_PROP_FRAME_WIDTH), 96);
        EXPECT_EQ(capture.get(cv::CAP_PROP_FRAME_HEIGHT), 64);
        // Released before decodedFrameNumbers opens the file again.
        capture.release();
        EXPECT_EQ(decodedFrameNumbers(path), iota(frames));
    }
}

TEST_F(WrittenVideo, FollowsItsSceneListAndStaysGreyWhenAsked) {
    TestVideo video;
    video.frames = 12;
    video.grey = true;
    // 6 frames of scene 4 and then 6 of scene 9 match the 12 frames.
    video.scenes = sceneRuns({{4, 6}, {9, 6}});
    const std::string path = dir.file("grey.avi");
    writeTestVideo(path, video);
    cv::VideoCapture capture(path);
    cv::Mat frame;
    for (int i = 0; i < video.frames; ++i) {
        ASSERT_TRUE(capture.read(frame));
        ASSERT_EQ(decodeFrameNumber(frame), i);
        std::vector<cv::Mat> bgr;
        cv::split(frame, bgr);
        // Grey output means the three channels differ by at most 2 anywhere.
        EXPECT_LE(cv::norm(bgr[0], bgr[1], cv::NORM_INF), 2.0);
        EXPECT_LE(cv::norm(bgr[1], bgr[2], cv::NORM_INF), 2.0);
        // The index inside each six-frame run is i % 6.
        cv::Mat expected = testFrame(video.scenes[i], i % 6, i, video.width, video.height);
        cv::cvtColor(expected, expected, cv::COLOR_BGR2GRAY);
        // The mean absolute difference per pixel must stay below 4.
        EXPECT_LT(cv::norm(bgr[1], expected, cv::NORM_L1) / expected.total(), 4.0) << "frame " << i;
    }
}

TEST_F(WrittenVideo, MismatchedSceneListIsRejected) {
    TestVideo video;
    video.frames = 3;
    // Two scene entries for three frames must be refused.
    video.scenes = {1, 1};
    EXPECT_THROW(writeTestVideo(dir.file("x.avi"), video), std::invalid_argument);
}

TEST_F(WrittenVideo, PatchedFrameCountIsWhatTheContainerAnnounces) {
    TestVideo video;
    video.frames = 30;
    const std::string path = dir.file("lying.avi");
    writeTestVideo(path, video);
    // Announced counts above, far above and below the 30 frames actually written.
    for (int announced : {45, 300, 1}) {
        setAviFrameCount(path, announced);
        cv::VideoCapture capture(path);
        ASSERT_TRUE(capture.isOpened());
        EXPECT_EQ(capture.get(cv::CAP_PROP_FRAME_COUNT), announced);
    }
    // Left at 45, so decoding must stop at the real 30 frames despite the larger announced count.
    setAviFrameCount(path, 45);
    // The frames themselves are untouched.
    EXPECT_EQ(decodedFrameNumbers(path), iota(30));
}

TEST_F(WrittenVideo, PatchingSomethingElseThanAnAviFails) {
    const std::string path = dir.file("not.avi");
    {
        // A plain text file that is not RIFF.
        std::ofstream out(path);
        out << "plain text, not a RIFF file";
    }
    EXPECT_THROW(setAviFrameCount(path, 10), std::runtime_error);
    // A file that does not exist fails the same way.
    EXPECT_THROW(setAviFrameCount(dir.file("missing.avi"), 10), std::runtime_error);
}

}  // namespace
