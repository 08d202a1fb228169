#include "documents/KeyFrames.h"

#include <cmath>

namespace tessaly {

const char* const NODE_TYPE = "type";
const char* const NODE_DATA = "data";
const char* const NODE_KEYFRAME = "keyframe";
const char* const NODE_NUMBER = "number";
const char* const NODE_SEGMENT = "segment";
const char* const NODE_DESCRIPTOR = "descriptor";
const char* const NODE_SAMPLING = "sampling";
const char* const NODE_RATE = "rate";

KeyFrame::KeyFrame() : frameNumber(0), segment(-1) {}

KeyFrame::KeyFrame(cv::Ptr<FrameDescriptor> descriptor, int frameNumber, int segment)
    : frameNumber(frameNumber), segment(segment), descriptor(descriptor) {}

int KeyFrame::getFrameNumber() const {
    CV_Assert(frameNumber != UNKNOWN);
    return frameNumber;
}

int KeyFrame::getSegment() const { return segment; }

cv::Ptr<FrameDescriptor> KeyFrame::getDescriptor() const {
    CV_Assert(descriptor != NULL);
    return descriptor;
}

void KeyFrame::read(const cv::FileNode& node, cv::Ptr<FrameDescriptorExtractor> extractor) {
    const cv::FileNode keyFrameNode = node.isMap() ? node[NODE_KEYFRAME] : cv::FileNode();
    if (!keyFrameNode.isMap()) CV_Error(cv::Error::StsParseError, "A keyframe entry holds no keyframe map.");
    // The storage layer converts: a real rounds to the nearest integer, a missing node is 0.
    frameNumber = static_cast<int>(keyFrameNode[NODE_NUMBER]);
    segment = static_cast<int>(keyFrameNode[NODE_SEGMENT]);
    descriptor = extractor->createDescriptor();
    descriptor->read(keyFrameNode[NODE_DESCRIPTOR]);
}

void KeyFrame::write(cv::FileStorage& fs) const {
    const cv::Ptr<FrameDescriptor> described = getDescriptor();
    fs << NODE_KEYFRAME << "{";
    fs << NODE_NUMBER << frameNumber << NODE_SEGMENT << segment;
    fs << NODE_DESCRIPTOR << "{";
    described->write(fs);
    fs << "}";
    fs << "}";
}

KeyFrames::KeyFrames() : type(0) {}

KeyFrames::KeyFrames(int type) : type(type) {}

void KeyFrames::setSamplingRate(double rate) {
    if (!(std::isfinite(rate) && rate >= 0.0)) CV_Error(cv::Error::StsBadArg, "Invalid sampling rate.");
    samplingRate = rate;
}

void KeyFrames::readSampling(const cv::FileNode& node) {
    samplingRate = 0.0;
    const cv::FileNode sampling = node[NODE_SAMPLING];
    if (sampling.empty()) return;
    const cv::FileNode rate = sampling.isMap() ? sampling[NODE_RATE] : cv::FileNode();
    const double value = (rate.isReal() || rate.isInt()) ? static_cast<double>(rate) : 0.0;
    if (!(std::isfinite(value) && value > 0.0))
        CV_Error(cv::Error::StsParseError, "Invalid sampling rate in the data document.");
    samplingRate = value;
}

void KeyFrames::read(const cv::FileNode& node) {
    type = static_cast<int>(node[NODE_TYPE]);
    readSampling(node);
    const cv::Ptr<FrameDescriptorExtractor> extractor = FrameDescriptorExtractor::getExtractor(type);
    clear();
    const cv::FileNode data = node[NODE_DATA];
    for (cv::FileNodeIterator it = data.begin(); it != data.end(); ++it) {
        cv::Ptr<KeyFrame> keyFrame = cv::makePtr<KeyFrame>();
        keyFrame->read(*it, extractor);
        push_back(keyFrame);
    }
}

void KeyFrames::write(cv::FileStorage& fs) const {
    fs << NODE_TYPE << type;
    if (samplingRate > 0.0) fs << NODE_SAMPLING << "{" << NODE_RATE << samplingRate << "}";
    fs << NODE_DATA << "[";
    for (const cv::Ptr<KeyFrame>& keyFrame : *this) {
        CV_Assert(keyFrame != NULL);
        fs << "{";
        keyFrame->write(fs);
        fs << "}";
    }
    fs << "]";
}

}  // namespace tessaly
