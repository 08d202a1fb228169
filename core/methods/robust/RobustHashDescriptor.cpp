/*
 * Builds and stores the robust frame signature. A frame becomes a grey copy at most
 * ROBUST_WORKING_WIDTH wide, and its active-picture box is found by a tracker or per frame. The
 * box and its alternative shape are each shrunk to a 32x32 thumbnail and hashed. The descriptor
 * keeps those two hashes, a between hash and the structure level of the whole hash. Distances take
 * the smallest plain-or-mirrored Hamming distance over three pairings. read and write keep the
 * four values in a FileStorage map as hex strings and a number.
 */
#include "methods/robust/RobustHashDescriptor.h"
#include "methods/robust/WorkingPicture.h"

#include "util/Failure.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <opencv2/imgproc.hpp>

namespace tessaly {

namespace {

const char* const NODE_WHOLE = "whole";
const char* const NODE_RESHAPED = "reshaped";
const char* const NODE_STRUCTURE = "structure";
const char* const NODE_BETWEEN = "between";

[[noreturn]] void raiseInvalidDescriptor() {
    TESSALY_FAIL(cv::Error::StsParseError, FailureKind::RobustHashInvalid);
}

PerceptualHash readHash(const cv::FileNode& node) {
    // A missing node, a non-string node and malformed hex all raise the same parse failure, so no
    // descriptor loads with a partial hash.
    if (node.empty() || !node.isString()) raiseInvalidDescriptor();
    PerceptualHash hash;
    if (!PerceptualHash::fromHex(static_cast<std::string>(node), hash)) raiseInvalidDescriptor();
    return hash;
}

}  // namespace

cv::Mat workingGrey(const cv::Mat& frame) {
    cv::Mat grey;
    if (frame.channels() == 3)
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    else if (frame.channels() == 1)
        grey = frame;
    else
        CV_Error(cv::Error::StsBadArg, "The robust hash needs a grey or BGR frame.");
    if (grey.depth() != CV_8U) CV_Error(cv::Error::StsBadArg, "The robust hash needs an 8-bit frame.");
    // Frames already this narrow pass through unchanged, so a grey input comes back sharing the
    // caller's pixels rather than as a resized copy.
    if (grey.cols <= ROBUST_WORKING_WIDTH) return grey;
    // The height keeps the aspect ratio and is never below one row: 1920x1080 gives 1080*320/1920
    // = 180, so the copy is 320x180.
    const int height = std::max(1, cvRound(double(grey.rows) * ROBUST_WORKING_WIDTH / grey.cols));
    cv::Mat small;
    cv::resize(grey, small, cv::Size(ROBUST_WORKING_WIDTH, height), 0, 0, cv::INTER_AREA);
    return small;
}

PerceptualHash hashOfRegion(const cv::Mat& grey, const cv::Rect& region, double* structure) {
    cv::Mat thumbnail;
    // INTER_AREA averages each thumbnail pixel over its share of the region, whatever the region's
    // size or shape.
    cv::resize(grey(region), thumbnail, cv::Size(HASH_THUMBNAIL_SIDE, HASH_THUMBNAIL_SIDE), 0, 0, cv::INTER_AREA);
    return hashThumbnail(thumbnail, structure);
}

RobustHashDescriptor::RobustHashDescriptor() : FrameDescriptor(ROBUSTHASH) {}

RobustHashDescriptor::RobustHashDescriptor(const PerceptualHash& whole, const PerceptualHash& reshaped,
                                           double structure)
    : FrameDescriptor(ROBUSTHASH), whole(whole), reshaped(reshaped), between(whole), structure(structure) {}

RobustHashDescriptor::RobustHashDescriptor(const PerceptualHash& whole, const PerceptualHash& reshaped,
                                           const PerceptualHash& between, double structure)
    : FrameDescriptor(ROBUSTHASH), whole(whole), reshaped(reshaped), between(between), structure(structure) {}

RobustHashDescriptor::RobustHashDescriptor(int type, const PerceptualHash& whole, const PerceptualHash& reshaped,
                                           double structure)
    : FrameDescriptor(type), whole(whole), reshaped(reshaped), between(whole), structure(structure) {}

int RobustHashDescriptor::bitDistance(const RobustHashDescriptor& other) const {
    const int direct = hashDistance(whole, other.whole).best();
    const int thisReshaped = hashDistance(reshaped, other.whole).best();
    const int otherReshaped = hashDistance(whole, other.reshaped).best();
    // Each of the three pairings already takes the better of plain and mirrored, so the result is
    // the smallest of six distances; two descriptors swapped give the same value.
    return std::min({direct, thisReshaped, otherReshaped});
}

double RobustHashDescriptor::distance(const FrameDescriptor& second) const {
    if (second.getType() != ROBUSTHASH)
        CV_Error(cv::Error::StsBadArg, "Cannot compare a robust hash descriptor (type " + std::to_string(ROBUSTHASH) +
                                           ") with a descriptor of type " + std::to_string(second.getType()) + ".");
    // Dividing by HASH_BITS puts the distance in 0..1; identical hashes give 0.
    return double(bitDistance(static_cast<const RobustHashDescriptor&>(second))) / HASH_BITS;
}

void RobustHashDescriptor::read(const cv::FileNode& nd) {
    if (nd.empty() || !nd.isMap()) raiseInvalidDescriptor();
    whole = readHash(nd[NODE_WHOLE]);
    reshaped = readHash(nd[NODE_RESHAPED]);
    between = readHash(nd[NODE_BETWEEN]);
    const cv::FileNode structureNode = nd[NODE_STRUCTURE];
    // The structure node must be a number, and after conversion it must be finite and
    // non-negative; any other value is refused, not clamped.
    if (!structureNode.isReal() && !structureNode.isInt()) raiseInvalidDescriptor();
    structure = static_cast<double>(structureNode);
    if (!std::isfinite(structure) || structure < 0.0) raiseInvalidDescriptor();
}

void RobustHashDescriptor::write(cv::FileStorage& fs) const {
    fs << NODE_WHOLE << whole.toHex() << NODE_RESHAPED << reshaped.toHex() << NODE_BETWEEN << between.toHex();
    // Two decimals are plenty for a level that is only compared with a threshold.
    fs << NODE_STRUCTURE << std::round(structure * 100.0) / 100.0;
}

cv::Ptr<RobustHashDescriptor> describeRobustly(const cv::Mat& frame, ActivePictureTracker* tracker) {
    CV_Assert(!frame.empty());
    const cv::Mat grey = workingGrey(frame);
    // Without a tracker the box is detected from this frame alone.
    const cv::Rect box = tracker ? tracker->update(grey) : detectActivePicture(grey).box;
    double structure = 0.0;
    const PerceptualHash whole = hashOfRegion(grey, box, &structure);
    // No structure level is asked for the reshaped view, so the stored level always comes from the
    // whole picture.
    const PerceptualHash reshaped = hashOfRegion(grey, alternativeShape(box), nullptr);
    return cv::makePtr<RobustHashDescriptor>(whole, reshaped, structure);
}

PerceptualHash hashActivePicture(const cv::Mat& frame, ActivePictureTracker* tracker) {
    CV_Assert(!frame.empty());
    const cv::Mat grey = workingGrey(frame);
    const cv::Rect box = tracker ? tracker->update(grey) : detectActivePicture(grey).box;
    return hashOfRegion(grey, box, nullptr);
}

cv::Ptr<RobustHashDescriptor> RobustHashExtractor::describeSample(const cv::Mat& frame,
                                                                   ActivePictureTracker* tracker) const {
    return describeRobustly(frame, tracker);
}

cv::Ptr<FrameDescriptor> RobustHashExtractor::extract(const cv::Mat& frame) const {
    return describeRobustly(frame, nullptr);
}

void RobustHashExtractor::setDefaultParameters() {}

int RobustHashExtractor::getType() const { return FrameDescriptor::ROBUSTHASH; }

cv::Ptr<FrameDescriptor> RobustHashExtractor::createDescriptor() const {
    return cv::makePtr<RobustHashDescriptor>();
}

void registerRobustHashKind() {
    // Reading a document of this kind needs the registered extractor, so this must run before such
    // documents are loaded.
    FrameDescriptorExtractor::provideExtractor(FrameDescriptor::ROBUSTHASH, cv::makePtr<RobustHashExtractor>());
}

}  // namespace tessaly
