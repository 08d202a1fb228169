/*
 * Reads and writes keyframe lists through cv::FileStorage. KeyFrames::read takes the type,
 * sampling rate and gaps first, then fetches the extractor for that type and reads each element of
 * the data sequence into a fresh KeyFrame whose descriptor that extractor creates. A frame number
 * that is not a usable integer is kept as NO_NUMBER for later checks, while a bad sampling rate or
 * gap fails at once. write emits the same node names and leaves out sampling and gaps when they
 * hold nothing.
 */
#include "documents/KeyFrames.h"

#include "util/Failure.h"

#include <climits>
#include <cmath>

namespace tessaly {

// Reading and writing share these names, so renaming one changes the document format in both
// directions.
const char* const NODE_TYPE = "type";
const char* const NODE_DATA = "data";
const char* const NODE_KEYFRAME = "keyframe";
const char* const NODE_NUMBER = "number";
const char* const NODE_SEGMENT = "segment";
const char* const NODE_DESCRIPTOR = "descriptor";
const char* const NODE_SAMPLING = "sampling";
const char* const NODE_RATE = "rate";
const char* const NODE_GAPS = "gaps";
const char* const NODE_FRAME = "frame";
const char* const NODE_SECONDS = "seconds";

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
    // A non-map element becomes an empty node, so the single check below rejects both cases.
    const cv::FileNode keyFrameNode = node.isMap() ? node[NODE_KEYFRAME] : cv::FileNode();
    if (!keyFrameNode.isMap()) TESSALY_FAIL(cv::Error::StsParseError, FailureKind::KeyFrameEntryNotMap);
    // The storage layer converts: a real rounds to the nearest integer, a missing node is 0.
    // Anything that is no number of int range reads as NO_NUMBER, for the document's checks.
    const cv::FileNode number = keyFrameNode[NODE_NUMBER];
    // For example, 12.6 fits and converts, 3e10 fails the range test, and a string is neither
    // empty, int nor real; the last two become NO_NUMBER. The range test is strict, so INT_MIN and
    // INT_MAX themselves are refused as well.
    const double value = number.isReal() ? static_cast<double>(number) : 0.0;
    const bool fitsInt = !number.isReal() || (value > double(INT_MIN) && value < double(INT_MAX));
    frameNumber = number.empty() || number.isInt() || (number.isReal() && fitsInt) ? static_cast<int>(number) : NO_NUMBER;
    segment = static_cast<int>(keyFrameNode[NODE_SEGMENT]);
    // The extractor is dereferenced, so it must be non-null; every keyframe gets its own
    // descriptor.
    descriptor = extractor->createDescriptor();
    descriptor->read(keyFrameNode[NODE_DESCRIPTOR]);
}

void KeyFrame::write(cv::FileStorage& fs) const {
    // The descriptor is checked before anything is written, so a keyframe without one fails before
    // its map is opened.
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
    // The negated test also rejects NaN. 0 is allowed here and means sampling by frame count, but
    // readSampling refuses 0 when a sampling node is present.
    if (!(std::isfinite(rate) && rate >= 0.0)) CV_Error(cv::Error::StsBadArg, "Invalid sampling rate.");
    samplingRate = rate;
}

void KeyFrames::readSampling(const cv::FileNode& node) {
    // Reset first, so that a KeyFrames read twice does not keep the rate of an earlier document
    // that lacks the node.
    samplingRate = 0.0;
    const cv::FileNode sampling = node[NODE_SAMPLING];
    if (sampling.empty()) return;
    const cv::FileNode rate = sampling.isMap() ? sampling[NODE_RATE] : cv::FileNode();
    const double value = (rate.isReal() || rate.isInt()) ? static_cast<double>(rate) : 0.0;
    if (!(std::isfinite(value) && value > 0.0))
        TESSALY_FAIL(cv::Error::StsParseError, FailureKind::DocumentSamplingRateInvalid);
    samplingRate = value;
}

void KeyFrames::readGaps(const cv::FileNode& node) {
    gaps.clear();
    const cv::FileNode list = node[NODE_GAPS];
    if (list.empty()) return;
    if (!list.isSeq()) TESSALY_FAIL(cv::Error::StsParseError, FailureKind::GapsNotList);
    for (cv::FileNodeIterator it = list.begin(); it != list.end(); ++it) {
        const cv::FileNode frame = (*it)[NODE_FRAME], seconds = (*it)[NODE_SECONDS];
        // An entry passes only when it is a map with an integer frame and a numeric seconds value;
        // otherwise frame -1 forces the failure below. {frame: 120, seconds: 2.5} is kept, while
        // seconds 0 is refused.
        const bool numbers = (*it).isMap() && frame.isInt() && (seconds.isReal() || seconds.isInt());
        const TimelineGap gap{numbers ? static_cast<int>(frame) : -1, numbers ? static_cast<double>(seconds) : 0.0};
        if (gap.frame < 0 || !(std::isfinite(gap.seconds) && gap.seconds > 0.0))
            TESSALY_FAIL(cv::Error::StsParseError, FailureKind::GapInvalid);
        gaps.push_back(gap);
    }
}

void KeyFrames::read(const cv::FileNode& node) {
    // The type is read first because the extractor lookup below depends on it.
    type = static_cast<int>(node[NODE_TYPE]);
    readSampling(node);
    readGaps(node);
    const cv::Ptr<FrameDescriptorExtractor> extractor = FrameDescriptorExtractor::getExtractor(type);
    // Drops any keyframes from an earlier read before the new ones are appended.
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
    // Written only when positive, which matches readSampling treating a missing node as 0.
    if (samplingRate > 0.0) fs << NODE_SAMPLING << "{" << NODE_RATE << samplingRate << "}";
    if (!gaps.empty()) {
        fs << NODE_GAPS << "[";
        for (const TimelineGap& gap : gaps) fs << "{" << NODE_FRAME << gap.frame << NODE_SECONDS << gap.seconds << "}";
        fs << "]";
    }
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
