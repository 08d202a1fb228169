#include "methods/region/RegionHashDescriptor.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <opencv2/imgproc.hpp>

namespace tessaly {

namespace {

const char* const NODE_VIEWS = "views";
const char* const NODE_VIEW_STRUCTURE = "viewStructure";

[[noreturn]] void raiseInvalidDescriptor() {
    CV_Error(cv::Error::StsParseError, "Invalid region hash descriptor in the data document.");
}

// The same grey working picture the robust hash takes, so that the whole picture's hashes are
// the robust method's to the bit.
cv::Mat workingGrey(const cv::Mat& frame) {
    cv::Mat grey;
    if (frame.channels() == 3)
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    else if (frame.channels() == 1)
        grey = frame;
    else
        CV_Error(cv::Error::StsBadArg, "The robust hash needs a grey or BGR frame.");
    if (grey.depth() != CV_8U) CV_Error(cv::Error::StsBadArg, "The robust hash needs an 8-bit frame.");
    if (grey.cols <= ROBUST_WORKING_WIDTH) return grey;
    const int height = std::max(1, cvRound(double(grey.rows) * ROBUST_WORKING_WIDTH / grey.cols));
    cv::Mat small;
    cv::resize(grey, small, cv::Size(ROBUST_WORKING_WIDTH, height), 0, 0, cv::INTER_AREA);
    return small;
}

PerceptualHash hashOfRegion(const cv::Mat& grey, const cv::Rect& region, double* structure) {
    cv::Mat thumbnail;
    cv::resize(grey(region), thumbnail, cv::Size(HASH_THUMBNAIL_SIDE, HASH_THUMBNAIL_SIDE), 0, 0, cv::INTER_AREA);
    return hashThumbnail(thumbnail, structure);
}

// The view's rectangle inside `box`, at least a pixel each way.
cv::Rect viewRectangle(const cv::Rect& box, RegionView view) {
    const cv::Rect2d share = regionViewShare(view);
    const int x = box.x + static_cast<int>(std::lround(share.x * box.width));
    const int y = box.y + static_cast<int>(std::lround(share.y * box.height));
    const int right = box.x + static_cast<int>(std::lround((share.x + share.width) * box.width));
    const int bottom = box.y + static_cast<int>(std::lround((share.y + share.height) * box.height));
    return cv::Rect(x, y, std::max(1, right - x), std::max(1, bottom - y)) & box;
}

RegionViewHash hashView(const cv::Mat& grey, const cv::Rect& box, RegionView view) {
    cv::Rect region = viewRectangle(box, view);
    if (region.empty()) return {};
    if (regionViewHoldsWholeCopy(view)) {
        // A picture fitted into a half or a quarter brings its own bars.
        const ActivePicture active = detectActivePicture(grey(region));
        if (active.confident) region = cv::Rect(region.tl() + active.box.tl(), active.box.size());
    }
    RegionViewHash result;
    result.hash = hashOfRegion(grey, region, &result.structure);
    return result;
}

}  // namespace

cv::Rect2d regionViewShare(RegionView view) {
    switch (view) {
    case RegionView::LeftHalf: return {0.0, 0.0, 0.5, 1.0};
    case RegionView::RightHalf: return {0.5, 0.0, 0.5, 1.0};
    case RegionView::TopHalf: return {0.0, 0.0, 1.0, 0.5};
    case RegionView::BottomHalf: return {0.0, 0.5, 1.0, 0.5};
    case RegionView::TopLeft: return {0.0, 0.0, 0.5, 0.5};
    case RegionView::TopRight: return {0.5, 0.0, 0.5, 0.5};
    case RegionView::BottomLeft: return {0.0, 0.5, 0.5, 0.5};
    case RegionView::BottomRight: return {0.5, 0.5, 0.5, 0.5};
    case RegionView::Centre: break;
    }
    const double margin = (1.0 - REGION_CENTRE_SHARE) / 2.0;
    return {margin, margin, REGION_CENTRE_SHARE, REGION_CENTRE_SHARE};
}

bool regionViewHoldsWholeCopy(RegionView view) { return view != RegionView::Centre; }

RegionHashDescriptor::RegionHashDescriptor() : RobustHashDescriptor(REGIONHASH, {}, {}, 0.0) {}

RegionHashDescriptor::RegionHashDescriptor(const RobustHashDescriptor& whole,
                                           const std::array<RegionViewHash, REGION_VIEW_COUNT>& views)
    : RobustHashDescriptor(REGIONHASH, whole.getWhole(), whole.getReshaped(), whole.getStructure()), views(views) {
    setBetween(whole.getBetween());
}

double RegionHashDescriptor::distance(const FrameDescriptor& second) const {
    if (second.getType() != REGIONHASH)
        CV_Error(cv::Error::StsBadArg, "Cannot compare a region hash descriptor (type " + std::to_string(REGIONHASH) +
                                           ") with a descriptor of type " + std::to_string(second.getType()) + ".");
    return double(bitDistance(static_cast<const RobustHashDescriptor&>(second))) / HASH_BITS;
}

void RegionHashDescriptor::read(const cv::FileNode& nd) {
    RobustHashDescriptor::read(nd);
    const cv::FileNode hashes = nd[NODE_VIEWS], structures = nd[NODE_VIEW_STRUCTURE];
    if (!hashes.isSeq() || !structures.isSeq() || hashes.size() != REGION_VIEW_COUNT ||
        structures.size() != REGION_VIEW_COUNT)
        raiseInvalidDescriptor();
    for (int i = 0; i < REGION_VIEW_COUNT; ++i) {
        const cv::FileNode hash = hashes[i], structure = structures[i];
        if (!hash.isString() || !PerceptualHash::fromHex(static_cast<std::string>(hash), views[i].hash))
            raiseInvalidDescriptor();
        if (!structure.isReal() && !structure.isInt()) raiseInvalidDescriptor();
        views[i].structure = static_cast<double>(structure);
        if (!std::isfinite(views[i].structure) || views[i].structure < 0.0) raiseInvalidDescriptor();
    }
}

void RegionHashDescriptor::write(cv::FileStorage& fs) const {
    RobustHashDescriptor::write(fs);
    fs << NODE_VIEWS << "[";
    for (const RegionViewHash& view : views) fs << view.hash.toHex();
    fs << "]" << NODE_VIEW_STRUCTURE << "[";
    // Two decimals, as the whole picture's.
    for (const RegionViewHash& view : views) fs << std::round(view.structure * 100.0) / 100.0;
    fs << "]";
}

cv::Ptr<RegionHashDescriptor> describeRegions(const cv::Mat& frame, ActivePictureTracker* tracker) {
    CV_Assert(!frame.empty());
    const cv::Mat grey = workingGrey(frame);
    const cv::Rect box = tracker ? tracker->update(grey) : detectActivePicture(grey).box;
    double structure = 0.0;
    const PerceptualHash whole = hashOfRegion(grey, box, &structure);
    const PerceptualHash reshaped = hashOfRegion(grey, alternativeShape(box), nullptr);
    std::array<RegionViewHash, REGION_VIEW_COUNT> views{};
    for (int i = 0; i < REGION_VIEW_COUNT; ++i) views[i] = hashView(grey, box, static_cast<RegionView>(i));
    return cv::makePtr<RegionHashDescriptor>(RobustHashDescriptor(whole, reshaped, structure), views);
}

cv::Ptr<RobustHashDescriptor> RegionHashExtractor::describeSample(const cv::Mat& frame,
                                                                  ActivePictureTracker* tracker) const {
    return describeRegions(frame, tracker);
}

cv::Ptr<FrameDescriptor> RegionHashExtractor::extract(const cv::Mat& frame) const {
    return describeRegions(frame, nullptr);
}

int RegionHashExtractor::getType() const { return FrameDescriptor::REGIONHASH; }

cv::Ptr<FrameDescriptor> RegionHashExtractor::createDescriptor() const {
    return cv::makePtr<RegionHashDescriptor>();
}

}  // namespace tessaly
