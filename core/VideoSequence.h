#pragma once

#include "FrameDescriptor.h"
#include "FrameDescriptorExtractor.h"

#include <atomic>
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

    void setFrameDescriptorExtractor(cv::Ptr<FrameDescriptorExtractor> extractor);
    void setFrameFilter(FrameFilterPtr filter);
    cv::Ptr<FrameDescriptorExtractor> getFrameDescriptorExtractor() const;

    bool next();
    int getPosition() const;
    cv::Mat getFrame();
    cv::Ptr<FrameDescriptor> getDescriptor();
    Meta getMeta() const;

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
    // The frame with the given index, decoded by a second capture on the same file.
    cv::Mat decodeFrameAgain(int index);
    cv::Mat decodeBySeeking(int index);
    cv::Mat decodeFromStart(int index);

    std::string fileName;
    cv::Ptr<cv::VideoCapture> capture;
    static constexpr int BACKEND = cv::CAP_FFMPEG;
    // The capture refused a frame that the container announced: nothing left to retrieve.
    bool lastGrabFailed = false;
    // That last frame once decoded again, so that asking twice decodes once.
    cv::Mat decodedAgain;
};

}  // namespace tessaly
