/*
 * Turns a file name into sequence data. Names ending in ".xml" or ".yml" are loaded as saved
 * documents and checked for impossible values. Any other name is opened as a video with the
 * source's frame descriptor extractor and walked once by its keyframe extractor. The setters and
 * getters assert that both extractors are set, so a source missing either fails at its first use.
 */
#include "analysis/VideoSequenceDataSource.h"

#include "video/LumaVideoSequence.h"

namespace tessaly {

const char* const EXT_XML = ".xml";
const char* const EXT_YML = ".yml";

bool isDataFileName(const std::string& fileName) {
    // The length check keeps substr's start in range. A shorter name cannot carry either ending.
    if (fileName.size() < 4) return false;
    const std::string ending = fileName.substr(fileName.size() - 4);
    // The comparison is case-sensitive, so "A.XML" is opened as a video.
    return ending == EXT_XML || ending == EXT_YML;
}

VideoSequenceDataSource::VideoSequenceDataSource() = default;

VideoSequenceDataSource::~VideoSequenceDataSource() = default;

// The parameters carry the members' names so that a failed check reads as the rule it enforces.
void VideoSequenceDataSource::setFrameDescriptorExtractor(cv::Ptr<FrameDescriptorExtractor> frameDescriptorExtractor) {
    CV_Assert(frameDescriptorExtractor != NULL);
    this->frameDescriptorExtractor = frameDescriptorExtractor;
}

void VideoSequenceDataSource::setKeyFramesExtractor(cv::Ptr<KeyFramesExtractor> keyFramesExtractor) {
    CV_Assert(keyFramesExtractor != NULL);
    this->keyFramesExtractor = keyFramesExtractor;
}

cv::Ptr<FrameDescriptorExtractor> VideoSequenceDataSource::getFrameDescriptorExtractor() const {
    CV_Assert(frameDescriptorExtractor != NULL);
    return frameDescriptorExtractor;
}

cv::Ptr<KeyFramesExtractor> VideoSequenceDataSource::getKeyFramesExtractor() const {
    CV_Assert(keyFramesExtractor != NULL);
    return keyFramesExtractor;
}

cv::Ptr<VideoSequenceData> VideoSequenceDataSource::getData(const std::string& fileName) {
    if (isDataFileName(fileName)) {
        const cv::Ptr<VideoSequenceData> document = cv::makePtr<VideoSequenceData>(fileName);
        // A document is refused here, before any caller compares with it.
        document->refuseImpossibleValues();
        return document;
    }
    // This is the same path as analyseFile's video branch, but with no watcher and no warnings
    // kept.
    return analyzeSequence(openVideo(fileName));
}

cv::Ptr<VideoSequence> VideoSequenceDataSource::openVideo(const std::string& fileName) const {
    // The frame source itself refuses a missing extractor, before the file is touched.
    if (greyFramesWidth > 0)
        return cv::makePtr<LumaVideoSequence>(fileName, frameDescriptorExtractor, greyFramesWidth);
    // Reached when greyFramesWidth is 0 or negative, which gives full BGR decoding.
    return cv::makePtr<CvVideoSequence>(fileName, frameDescriptorExtractor);
}

cv::Ptr<VideoSequenceData> VideoSequenceDataSource::analyzeSequence(cv::Ptr<VideoSequence> sequence) const {
    // The keyframe extractor is asserted only here, after the video has already been opened.
    const KeyFrames keyFrames = getKeyFramesExtractor()->extract(sequence);
    // Meta is read after the walk, so its length is the number of frames actually read.
    return cv::makePtr<VideoSequenceData>(keyFrames, sequence->getMeta(), VideoSequenceData::Additional());
}

cv::Ptr<VideoSequenceDataSource> VideoSequenceDataSource::create(int kind) {
    if (kind == 0) return cv::makePtr<ColHistVideoSequenceDataSource>();
    // Callers must check for null, since only kind 0 is built.
    return cv::Ptr<VideoSequenceDataSource>();
}

cv::Ptr<VideoSequenceDataSource> makeDataSource(int descriptorType) {
    const cv::Ptr<VideoSequenceDataSource> source = cv::makePtr<VideoSequenceDataSource>();
    source->setFrameDescriptorExtractor(FrameDescriptorExtractor::getExtractor(descriptorType));
    // This uses the same step as ColHistVideoSequenceDataSource, so a colour histogram extractor
    // gives an equal source.
    source->setKeyFramesExtractor(cv::makePtr<LinearKeyFramesExtractor>(DEFAULT_KEYFRAME_STEP));
    return source;
}

ColHistVideoSequenceDataSource::ColHistVideoSequenceDataSource() {
    setFrameDescriptorExtractor(cv::makePtr<ColHistFrameDescriptorExtractor>());
    setKeyFramesExtractor(cv::makePtr<LinearKeyFramesExtractor>(DEFAULT_KEYFRAME_STEP));
}

}  // namespace tessaly
