#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "methods/robust/ActivePicture.h"
#include "CvErrors.h"
#include "methods/robust/RobustHashDescriptor.h"
#include "methods/robust/TimeSampledKeyFramesExtractor.h"
#include "video/VideoSequence.h"

namespace {

// Frames made in memory: letterboxed, moving pictures, so every sample hashes differently and
// the bar tracker has something to follow.
cv::Mat makeFrame(int index) {
    cv::Mat frame(90, 160, CV_8UC3, cv::Scalar::all(0));
    cv::Mat picture = frame(cv::Rect(0, 12, 160, 66));
    cv::randu(picture, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::GaussianBlur(picture, picture, cv::Size(9, 9), 0);
    cv::circle(picture, cv::Point(10 + 7 * index % 140, 33), 12, cv::Scalar(255, 255 - index, 40), cv::FILLED);
    return frame;
}

struct WalkOptions {
    int frames = 40;
    double fps = 25.0;
    bool reuseBuffer = false;  // the decoder hands out one buffer and overwrites it in place
    int unusableFrame = -1;    // this frame comes as 16-bit, which the hash refuses
    int stopAtFrame = -1;      // cancellation is requested when this frame is grabbed
};

class MemorySequence : public tessaly::VideoSequence {
public:
    explicit MemorySequence(const WalkOptions& options)
        : VideoSequence(cv::makePtr<tessaly::RobustHashExtractor>()), options(options) {
        meta->fps = options.fps;
        cv::setRNGSeed(7);
        for (int i = 0; i < options.frames; ++i) frames.push_back(makeFrame(i));
    }
    bool grab() override {
        if (next_ >= options.frames) return false;
        current = next_++;
        if (current == options.stopAtFrame) requestStop();
        return true;
    }
    bool reset() override { return false; }
    cv::Mat retrieve() override {
        if (current == options.unusableFrame) {
            cv::Mat deep;
            frames[current].convertTo(deep, CV_16UC3);
            return deep;
        }
        if (!options.reuseBuffer) return frames[current].clone();
        frames[current].copyTo(buffer);
        return buffer;
    }

private:
    WalkOptions options;
    std::vector<cv::Mat> frames;
    cv::Mat buffer;
    int next_ = 0;
    int current = -1;
};

tessaly::KeyFrames walk(const WalkOptions& options) {
    tessaly::TimeSampledKeyFramesExtractor extractor(5.0);
    return extractor.extract(cv::makePtr<MemorySequence>(options));
}

const tessaly::RobustHashDescriptor& robust(const tessaly::KeyFrame& keyFrame) {
    return static_cast<const tessaly::RobustHashDescriptor&>(*keyFrame.getDescriptor());
}

// At 25 fps and five samples a second, sample k is frame 5k and its between picture frame 5k+3
// (rounded half up); the last sample has no frame there and keeps its own hash.
TEST(RobustSamplingWalk, HashesEachSampleAndTheFrameBetweenInWalkOrder) {
    cv::setRNGSeed(7);
    std::vector<cv::Mat> frames;
    for (int i = 0; i < 42; ++i) frames.push_back(makeFrame(i));
    tessaly::ActivePictureTracker tracker;
    std::vector<cv::Ptr<tessaly::RobustHashDescriptor>> expected;
    for (int i = 0; i < 42; ++i) {
        if (i % 5 == 3) expected.back()->setBetween(tessaly::hashActivePicture(frames[i], &tracker));
        if (i % 5 == 0) expected.push_back(tessaly::describeRobustly(frames[i], &tracker));
    }
    for (bool reuse : {false, true}) {
        WalkOptions options;
        options.frames = 42;
        options.reuseBuffer = reuse;
        const tessaly::KeyFrames keyFrames = walk(options);
        ASSERT_EQ(keyFrames.size(), expected.size()) << "reused buffer: " << reuse;
        for (size_t k = 0; k < keyFrames.size(); ++k) {
            SCOPED_TRACE("sample " + std::to_string(k) + ", reused buffer " + std::to_string(reuse));
            EXPECT_EQ(keyFrames[k]->getFrameNumber(), int(5 * k));
            const tessaly::RobustHashDescriptor& d = robust(*keyFrames[k]);
            EXPECT_EQ(d.getWhole().toHex(), expected[k]->getWhole().toHex());
            EXPECT_EQ(d.getReshaped().toHex(), expected[k]->getReshaped().toHex());
            EXPECT_EQ(d.getBetween().toHex(), expected[k]->getBetween().toHex());
            EXPECT_EQ(d.getStructure(), expected[k]->getStructure());
        }
        EXPECT_EQ(robust(*keyFrames.back()).getBetween().toHex(), robust(*keyFrames.back()).getWhole().toHex());
    }
}

// Below the sampling rate one frame stands for several samples, and is its own between picture
// only through a later frame.
TEST(RobustSamplingWalk, SlowVideosRepeatAFrameForSeveralSamples) {
    WalkOptions options;
    options.frames = 6;
    options.fps = 2.0;
    const tessaly::KeyFrames keyFrames = walk(options);
    std::vector<int> frameNumbers;
    for (const auto& keyFrame : keyFrames) frameNumbers.push_back(keyFrame->getFrameNumber());
    // Sample k at frame round(k * 0.4): 0 0 1 1 2 2 2 3 3 4 4 4 5 5 (half rounds up).
    EXPECT_EQ(frameNumbers, (std::vector<int>{0, 0, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4, 5, 5}));
    EXPECT_EQ(keyFrames[0]->getDescriptor(), keyFrames[1]->getDescriptor());
}

// Errors of the hashing and of the walk reach the caller; the one met first in the walk wins.
TEST(RobustSamplingWalk, ErrorsAndCancellationReachTheCaller) {
    struct Case {
        const char* name;
        int unusableFrame;
        int stopAtFrame;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"unusable sample", 10, -1, cv::Error::StsBadArg, "The robust hash needs an 8-bit frame."},
        {"unusable between picture", 13, -1, cv::Error::StsBadArg, "The robust hash needs an 8-bit frame."},
        {"unusable first frame", 0, -1, cv::Error::StsBadArg, "The robust hash needs an 8-bit frame."},
        {"cancelled", -1, 17, cv::Error::StsError, "Video analysis was cancelled."},
        {"cancelled on the last frame", -1, 39, cv::Error::StsError, "Video analysis was cancelled."},
        // The unusable frame comes first in the walk, so its error is the one reported.
        {"unusable, then cancelled", 15, 17, cv::Error::StsBadArg, "The robust hash needs an 8-bit frame."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WalkOptions options;
        options.unusableFrame = c.unusableFrame;
        options.stopAtFrame = c.stopAtFrame;
        const cv::Exception e = tessaly::test::raised([&] { walk(options); });
        EXPECT_EQ(e.code, c.code) << e.err;
        EXPECT_EQ(e.err, c.message);
    }
}

TEST(RobustSamplingWalk, EmptyVideoIsRefused) {
    WalkOptions options;
    options.frames = 0;
    tessaly::test::expectError([&] { walk(options); }, cv::Error::StsError, "Video sequence contains no frames.");
}

}  // namespace
