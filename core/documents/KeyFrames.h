#pragma once

#include "descriptors/FrameDescriptor.h"
#include "descriptors/FrameDescriptorExtractor.h"

#include <climits>
#include <vector>

#include <opencv2/core.hpp>

namespace tessaly {

extern const char* const NODE_TYPE;
extern const char* const NODE_DATA;
extern const char* const NODE_KEYFRAME;
extern const char* const NODE_NUMBER;
extern const char* const NODE_SEGMENT;
extern const char* const NODE_DESCRIPTOR;
extern const char* const NODE_SAMPLING;
extern const char* const NODE_RATE;

class KeyFrame {
public:
    static const int UNKNOWN = -1;
    // The number of a keyframe whose document gives no integer there.
    static const int NO_NUMBER = INT_MIN;

    // Only for a keyframe that read() then fills.
    KeyFrame();
    KeyFrame(cv::Ptr<FrameDescriptor> descriptor, int frameNumber, int segment);

    int getFrameNumber() const;
    // The number as read, UNKNOWN and NO_NUMBER included.
    int getStoredFrameNumber() const { return frameNumber; }
    int getSegment() const;
    cv::Ptr<FrameDescriptor> getDescriptor() const;

    // `node` is one element of the "data" sequence.
    void read(const cv::FileNode& node, cv::Ptr<FrameDescriptorExtractor> extractor);
    // Writes the element's content: "keyframe" { "number", "segment", "descriptor" {...} }.
    void write(cv::FileStorage& fs) const;

private:
    int frameNumber;
    int segment;
    cv::Ptr<FrameDescriptor> descriptor;
};

// Where a video's timestamps jump further than any frame is held: the frames from `frame` on
// were stamped `seconds` later than the timeline shows them.
struct TimelineGap {
    int frame = 0;
    double seconds = 0.0;
};

// Keyframes in video order with the descriptor type id they all share. Copies share the
// keyframes.
class KeyFrames : public std::vector<cv::Ptr<KeyFrame>> {
public:
    KeyFrames();
    explicit KeyFrames(int type);

    int getType() const { return type; }
    void setType(int t) { type = t; }

    // Samples per second of presentation time when the keyframes were taken by time; 0 when
    // they were taken by frame count, which documents then do not mention at all.
    double getSamplingRate() const { return samplingRate; }
    void setSamplingRate(double rate);

    // The gaps left out of a time-sampled video's timeline; none for most videos, and documents
    // then do not mention them.
    const std::vector<TimelineGap>& getGaps() const { return gaps; }
    void setGaps(std::vector<TimelineGap> found) { gaps = std::move(found); }

    void read(const cv::FileNode& node);
    // Writes the content of the "keyframes" map.
    void write(cv::FileStorage& fs) const;

private:
    void readSampling(const cv::FileNode& node);
    void readGaps(const cv::FileNode& node);

    int type;
    double samplingRate = 0.0;
    std::vector<TimelineGap> gaps;
};

}  // namespace tessaly
