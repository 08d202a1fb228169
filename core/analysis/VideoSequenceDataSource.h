#pragma once

#include "descriptors/FrameDescriptorExtractor.h"
#include "analysis/KeyFramesExtractor.h"
#include "documents/VideoSequenceData.h"

#include <string>

#include <opencv2/core.hpp>

namespace tessaly {

// Both front ends analyse a video into a keyframe every this many frames (and the last frame).
constexpr int DEFAULT_KEYFRAME_STEP = 25;

extern const char* const EXT_XML;
extern const char* const EXT_YML;

// True when the name's last four characters are exactly ".xml" or ".yml".
bool isDataFileName(const std::string& fileName);

// Turns a file name (a video, or a sequence data document) into sequence data.
class VideoSequenceDataSource {
public:
    VideoSequenceDataSource();
    virtual ~VideoSequenceDataSource();

    void setFrameDescriptorExtractor(cv::Ptr<FrameDescriptorExtractor> extractor);
    void setKeyFramesExtractor(cv::Ptr<KeyFramesExtractor> extractor);
    cv::Ptr<FrameDescriptorExtractor> getFrameDescriptorExtractor() const;
    cv::Ptr<KeyFramesExtractor> getKeyFramesExtractor() const;

    virtual cv::Ptr<VideoSequenceData> getData(const std::string& fileName);

    // The two halves of getData's video branch, for a caller that watches the sequence's
    // published progress while it is analysed: open the video with this source's descriptor
    // extractor, then walk it with the keyframe extractor into sequence data.
    cv::Ptr<VideoSequence> openVideo(const std::string& fileName) const;

    // Videos are decoded into BGR frames, unless the descriptors need only grey pictures at most
    // `maxWidth` pixels wide: the decoder's luma plane gives those at a fraction of the cost
    // (see LumaVideoSequence). 0 goes back to BGR frames.
    void setGreyFramesOfWidth(int maxWidth) { greyFramesWidth = maxWidth; }
    cv::Ptr<VideoSequenceData> analyzeSequence(cv::Ptr<VideoSequence> sequence) const;

    // Kind 0 is the colour-histogram preset; any other kind gives a null pointer.
    static cv::Ptr<VideoSequenceDataSource> create(int kind);

protected:
    cv::Ptr<FrameDescriptorExtractor> frameDescriptorExtractor;
    cv::Ptr<KeyFramesExtractor> keyFramesExtractor;
    int greyFramesWidth = 0;
};

// A data source analysing videos the way both front ends do, a keyframe every
// DEFAULT_KEYFRAME_STEP frames, with the registry's extractor for descriptor kind
// `descriptorType`. For the colour histogram the result equals that of kind 0 of
// VideoSequenceDataSource::create. A kind without a registered extractor raises the registry's
// error.
cv::Ptr<VideoSequenceDataSource> makeDataSource(int descriptorType);

// Colour histogram with its defaults, a keyframe every DEFAULT_KEYFRAME_STEP frames.
class ColHistVideoSequenceDataSource : public VideoSequenceDataSource {
public:
    ColHistVideoSequenceDataSource();
};

}  // namespace tessaly
