#pragma once

#include "descriptors/FrameDescriptor.h"
#include "descriptors/FrameDescriptorExtractor.h"

#include <atomic>
#include <cstdint>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace tessaly {

extern const char* const NODE_FPS;
extern const char* const NODE_LENGTH;

// A forward-only source of frames with a position counter.
class VideoSequence {
public:
    struct Meta {
        double fps = 0.0;
        int length = 0;
        void read(const cv::FileNode& nd);
        void write(cv::FileStorage& fs) const;
    };

    // Applied to every frame before a descriptor is computed from it.
    class FrameFilter {
    public:
        virtual ~FrameFilter();
        virtual void apply(cv::Mat& frame);
    };
    typedef cv::Ptr<FrameFilter> FrameFilterPtr;

    virtual ~VideoSequence();

    virtual bool grab() = 0;
    virtual bool reset() = 0;
    virtual cv::Mat retrieve() = 0;
    // When the current frame is shown, in seconds of the stream's own clock (its presentation
    // timestamp), or NaN when the source does not tell.
    virtual double getFrameTime() const;
    // When the frame after the current one is shown (NaN at the end or when the source does not
    // tell); a decoder may decode that frame ahead to know.
    virtual double getNextFrameTime();
    // Why frames the source holds were left out of a finished walk, "" when none were.
    virtual std::string unreadFramesWarning() const { return std::string(); }
    // True once a walk has read, without damage, a stream whose container gave no frame count
    // but a duration, up to the end of that duration: its announced length is the duration at
    // the average rate, which a variable rate does not meet, and no frame is missing.
    virtual bool readWholeDuration() const { return false; }
    // The walk will look only at frames that start nearest to a multiple of `seconds` of the
    // timeline, which starts at the first frame and follows the stream's own stamps: a decoder
    // may then leave the others undecoded while it can tell which those are. Frames left so still
    // count, and tell their times; asked for its picture anyway, such a frame is decoded after
    // all. Called before the first grab; the default decodes every frame.
    virtual void expectSamplesEvery(double seconds);

    void setFrameDescriptorExtractor(cv::Ptr<FrameDescriptorExtractor> extractor);
    void setFrameFilter(FrameFilterPtr filter);
    cv::Ptr<FrameDescriptorExtractor> getFrameDescriptorExtractor() const;

    bool next();
    int getPosition() const;
    cv::Mat getFrame();
    cv::Ptr<FrameDescriptor> getDescriptor();
    Meta getMeta() const;
    // The frame count the source announced before the walk; getMeta().length becomes the
    // count actually read once the walk is over.
    int getAnnouncedLength() const { return announcedLength; }

    // Progress that another thread may read while this one decodes, without touching the
    // decoder: the position and the frame count as last published by the decoding thread.
    int getPublishedPosition() const { return publishedPosition.load(std::memory_order_relaxed); }
    int getPublishedFrameCount() const { return publishedFrameCount.load(std::memory_order_relaxed); }

    // Cooperative cancellation: a walk over the sequence checks this between frames.
    void requestStop() { stopRequested.store(true, std::memory_order_relaxed); }
    bool isStopRequested() const { return stopRequested.load(std::memory_order_relaxed); }

protected:
    explicit VideoSequence(cv::Ptr<FrameDescriptorExtractor> extractor);
    void publishFrameCount(int count) { publishedFrameCount.store(count, std::memory_order_relaxed); }
    // Back before the first frame, for a sequence that has been rewound.
    void restartPosition();

    cv::Ptr<FrameDescriptorExtractor> frameDescriptorExtractor;
    FrameFilterPtr frameFilter;
    int position;
    cv::Ptr<Meta> meta;
    int announcedLength = 0;

private:
    std::atomic<int> publishedPosition{-1};
    std::atomic<int> publishedFrameCount{0};
    std::atomic<bool> stopRequested{false};
};

// A sequence over a video file decoded with cv::VideoCapture.
class CvVideoSequence : public VideoSequence {
public:
    CvVideoSequence(const std::string& fileName, cv::Ptr<FrameDescriptorExtractor> extractor);

    bool grab() override;
    bool reset() override;
    cv::Mat retrieve() override;

    cv::Ptr<cv::VideoCapture> getCapture() const;

private:
    bool belowAnnouncedEnd() const;
    std::uint64_t frameBytes() const;
    bool continuesPastAnnouncedEnd();
    std::string unreadFramesWarning() const override;
    bool readWholeDuration() const override;
    void holdIfNeeded(double index, double count);
    // The frame at `index`, decoded again sequentially by a second capture on the same file.
    cv::Mat decodeFromStart(int index);

    std::string fileName;
    cv::Ptr<cv::VideoCapture> capture;
    static constexpr int BACKEND = cv::CAP_FFMPEG;
    // A pipe cannot be read a second time: every frame is kept while it is current.
    bool holdEveryFrame = false;
    // A grab has failed during this walk: the announced count no longer tells where it ends.
    bool damageSeen = false;
    // The capture refused the last grab: it has nothing to retrieve.
    bool lastGrabFailed = false;
    // The current frame, decoded when it was grabbed, when the walk may end right after it.
    cv::Mat heldFrame;
    // The count the container announces is no limit: every frame is read (and held) to the end.
    bool endUnknown = false;
    // The container gave no frame count of its own; the announced one comes from its duration.
    bool countEstimated = false;
    // Frames follow the announced end that the walk could not read safely.
    bool framesLeftUnread = false;
    bool pastEndChecked = false;
    // A grab succeeded after one that failed: frames were lost inside the stream.
    bool resumedAfterFailure = false;
    // The latest time a grabbed frame was shown at, in seconds from the stream's start.
    double lastFrameSeconds = 0.0;
    // Decoded while checking whether the stream goes on past the announced end; the next grab
    // hands it out.
    cv::Mat frameAfterAnnouncedEnd;
};

// A warning for a walk that read fewer frames than the source announced (a damaged or cut
// file), or "" when it read them all. Of N announced frames a complete walk reads N - 1.
std::string shortReadWarning(int framesRead, int announced);

// Raises CV_StsNoMem with "Not enough memory: decoding a video.".
[[noreturn]] void raiseOutOfMemoryWhileDecoding();

// A decoder that fails for want of memory often says only that the stream is damaged (a frame
// thread that gets no buffer leaves the next frames without their references). A reader that is
// about to take a failure for damage or for the end of the stream asks this first, and raises the
// failure above when less memory is left than decoding frames of `frameBytes` may take at once.
void refuseDecodingFailureWhenShortOfMemory(std::uint64_t frameBytes);

// Raises CV_StsOutOfRange for frames wider or higher than any video is read at.
void refuseHugeFrames(double width, double height);

// Whether a stream whose last frame read is shown at `lastFrameSeconds` from its start reaches
// the end of its container's duration (see VideoSequence::readWholeDuration): within a second,
// and within a tenth of a short video.
bool reachesEndOfDuration(double lastFrameSeconds, double durationSeconds);

// Consecutive grabs that may fail inside a damaged stretch before the walk gives up.
constexpr int MAX_CONSECUTIVE_FAILED_GRABS = 50;
// Frames this close to the announced end are decoded as they are grabbed, so that the last one
// is at hand when the container overstates its length.
constexpr int HELD_FRAMES_BEFORE_END = 64;

}  // namespace tessaly
