#include "methods/region/RegionHashDescriptor.h"

#include "methods/region/InsetBox.h"
#include "methods/robust/WorkingPicture.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <cmath>
#include <string>

#include <opencv2/imgproc.hpp>

namespace tessaly {

namespace {

const char* const NODE_VIEWS = "views";
const char* const NODE_VIEW_STRUCTURE = "viewStructure";
const char* const NODE_INSET = "inset";
const char* const NODE_INSET_STRUCTURE = "insetStructure";
const char* const NODE_INSET_BOX = "insetBox";

// Share of an inset's width and height left out along each side (see insideFrame).
constexpr double INSET_FRAME_SHARE = 0.03;
// Grey level under which a screen's surround or its bars count as dark (the robust method's bars
// go up to 48; a filmed screen's black is lifted by the room's light).
constexpr int SCREEN_DARK_LEVEL = 56;
// Edges that lean less than this over the picture's height are upright.
constexpr double MIN_LEAN_PIXELS = 2.0;

[[noreturn]] void raiseInvalidDescriptor() {
    CV_Error(cv::Error::StsParseError, "Invalid region hash descriptor in the data document.");
}

// The same grey working picture the robust hash takes, so that the whole picture's hashes are
// the robust method's to the bit.
// The view's rectangle inside `box`, at least a pixel each way.
cv::Rect viewRectangle(const cv::Rect& box, RegionView view) {
    const cv::Rect2d share = regionViewShare(view);
    const int x = box.x + static_cast<int>(std::lround(share.x * box.width));
    const int y = box.y + static_cast<int>(std::lround(share.y * box.height));
    const int right = box.x + static_cast<int>(std::lround((share.x + share.width) * box.width));
    const int bottom = box.y + static_cast<int>(std::lround((share.y + share.height) * box.height));
    return cv::Rect(x, y, std::max(1, right - x), std::max(1, bottom - y)) & box;
}

// A picture fitted into a half, a quarter or an inset brings its own bars.
cv::Rect withoutBars(const cv::Mat& grey, const cv::Rect& region) {
    const ActivePicture active = detectActivePicture(grey(region));
    return active.confident ? cv::Rect(region.tl() + active.box.tl(), active.box.size()) : region;
}

RegionViewHash hashView(const cv::Mat& grey, const cv::Rect& box, RegionView view) {
    cv::Rect region = viewRectangle(box, view);
    if (region.empty()) return {};
    if (regionViewHoldsWholeCopy(view)) region = withoutBars(grey, region);
    RegionViewHash result;
    result.hash = hashOfRegion(grey, region, &result.structure);
    return result;
}

// An inset without the lines of its frame: insets are often drawn with a light or shadowed
// border, and a line of full contrast outweighs the picture's own coarse structure.
cv::Rect insideFrame(const cv::Rect& box) {
    const int dx = std::max(1, cvRound(box.width * INSET_FRAME_SHARE));
    const int dy = std::max(1, cvRound(box.height * INSET_FRAME_SHARE));
    return cv::Rect(box.x + dx, box.y + dy, std::max(1, box.width - 2 * dx), std::max(1, box.height - 2 * dy));
}

// A line x = offset + slope * y through the edge of a picture, fitted to one point per row.
struct SideLine {
    double offset = 0.0, slope = 0.0;
    double at(double y) const { return offset + slope * y; }
};

std::optional<SideLine> fitSide(const std::vector<cv::Point2d>& points) {
    if (points.size() < 8) return std::nullopt;
    double sy = 0, sx = 0, syy = 0, sxy = 0;
    for (const cv::Point2d& p : points) {
        sy += p.y;
        sx += p.x;
        syy += p.y * p.y;
        sxy += p.x * p.y;
    }
    const double n = double(points.size()), denominator = n * syy - sy * sy;
    if (std::abs(denominator) < 1e-9) return std::nullopt;
    SideLine line;
    line.slope = (n * sxy - sx * sy) / denominator;
    line.offset = (sx - line.slope * sy) / n;
    return line;
}

// Where a row of `picture` leaves the dark surround on the left and on the right, the mean of three
// pixels above the bars' darkness; none for a row dark throughout.
std::optional<std::pair<int, int>> rowEdges(const cv::Mat& picture, int y) {
    const uchar* row = picture.ptr<uchar>(y);
    auto bright = [&](int x) { return (int(row[x - 1]) + row[x] + row[x + 1]) > 3 * SCREEN_DARK_LEVEL; };
    int left = 1, right = picture.cols - 2;
    while (left <= right && !bright(left)) ++left;
    while (right >= left && !bright(right)) --right;
    if (right - left < picture.cols / 3) return std::nullopt;
    return std::make_pair(left - 1, right + 1);
}

// The picture on a screen filmed at a slant shows as a trapezoid inside dark wedges: the lines of
// its left and right edges, fitted row by row, when at least one of them leans; nothing for
// upright edges, which the bars' removal handles.
std::optional<std::array<cv::Point2f, 4>> leaningPicture(const cv::Mat& picture) {
    if (picture.cols < 16 || picture.rows < 16) return std::nullopt;
    std::vector<cv::Point2d> lefts, rights;
    for (int y = picture.rows / 10; y < picture.rows - picture.rows / 10; ++y)
        if (const auto edges = rowEdges(picture, y)) {
            lefts.emplace_back(edges->first, y);
            rights.emplace_back(edges->second, y);
        }
    const std::optional<SideLine> left = fitSide(lefts), right = fitSide(rights);
    if (!left || !right) return std::nullopt;
    const double bottom = picture.rows - 1;
    const double lean = std::max(std::abs(left->slope), std::abs(right->slope)) * bottom;
    if (lean < MIN_LEAN_PIXELS || lean > picture.cols / 4.0) return std::nullopt;
    return std::array<cv::Point2f, 4>{cv::Point2f(float(left->at(0)), 0.0f), cv::Point2f(float(right->at(0)), 0.0f),
                                      cv::Point2f(float(right->at(bottom)), float(bottom)),
                                      cv::Point2f(float(left->at(bottom)), float(bottom))};
}

// The trapezoid turned back into an upright rectangle.
cv::Mat straightened(const cv::Mat& picture, const std::array<cv::Point2f, 4>& corners) {
    const float width = std::max(corners[1].x - corners[0].x, corners[2].x - corners[3].x);
    const float height = corners[3].y - corners[0].y;
    const std::array<cv::Point2f, 4> upright{cv::Point2f(0, 0), cv::Point2f(width, 0), cv::Point2f(width, height),
                                             cv::Point2f(0, height)};
    cv::Mat out;
    cv::warpPerspective(picture, out, cv::getPerspectiveTransform(corners.data(), upright.data()),
                        cv::Size(std::max(1, cvRound(width)), std::max(1, cvRound(height))), cv::INTER_LINEAR);
    return out;
}

RegionViewHash hashInset(const cv::Mat& grey, const cv::Rect& found) {
    const cv::Rect inside = insideFrame(found);
    RegionViewHash result;
    if (const auto corners = leaningPicture(grey(inside))) {
        const cv::Mat upright = straightened(grey(inside), *corners);
        result.hash = hashOfRegion(upright, cv::Rect(cv::Point(), upright.size()), &result.structure);
    } else {
        result.hash = hashOfRegion(grey, withoutBars(grey, inside), &result.structure);
    }
    return result;
}

double readShare(const cv::FileNode& node) {
    if (!node.isReal() && !node.isInt()) raiseInvalidDescriptor();
    const double share = static_cast<double>(node);
    if (!(share >= 0.0 && share <= 1.0)) raiseInvalidDescriptor();
    return share;
}

RegionViewHash readViewHash(const cv::FileNode& hash, const cv::FileNode& structure) {
    RegionViewHash view;
    if (!hash.isString() || !PerceptualHash::fromHex(static_cast<std::string>(hash), view.hash))
        raiseInvalidDescriptor();
    if (!structure.isReal() && !structure.isInt()) raiseInvalidDescriptor();
    view.structure = static_cast<double>(structure);
    if (!std::isfinite(view.structure) || view.structure < 0.0) raiseInvalidDescriptor();
    return view;
}

double rounded(double value, double steps) { return std::round(value * steps) / steps; }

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
    case RegionView::Centre:
    case RegionView::Inset: break;
    }
    const double margin = (1.0 - REGION_CENTRE_SHARE) / 2.0;
    return {margin, margin, REGION_CENTRE_SHARE, REGION_CENTRE_SHARE};
}

bool regionViewHoldsWholeCopy(RegionView view) { return view != RegionView::Centre; }

RegionHashDescriptor::RegionHashDescriptor() : RobustHashDescriptor(REGIONHASH, {}, {}, 0.0) {}

RegionHashDescriptor::RegionHashDescriptor(const RobustHashDescriptor& whole,
                                           const std::array<RegionViewHash, REGION_VIEW_COUNT>& views,
                                           const RegionViewHash& inset, const cv::Rect2d& insetShare)
    : RobustHashDescriptor(REGIONHASH, whole.getWhole(), whole.getReshaped(), whole.getStructure()),
      views(views),
      inset(inset),
      insetShare(insetShare) {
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
    for (int i = 0; i < REGION_VIEW_COUNT; ++i) views[i] = readViewHash(hashes[i], structures[i]);
    inset = readViewHash(nd[NODE_INSET], nd[NODE_INSET_STRUCTURE]);
    const cv::FileNode box = nd[NODE_INSET_BOX];
    if (!box.isSeq() || box.size() != 4) raiseInvalidDescriptor();
    insetShare = cv::Rect2d(readShare(box[0]), readShare(box[1]), readShare(box[2]), readShare(box[3]));
}

void RegionHashDescriptor::write(cv::FileStorage& fs) const {
    RobustHashDescriptor::write(fs);
    fs << NODE_VIEWS << "[";
    for (const RegionViewHash& view : views) fs << view.hash.toHex();
    fs << "]" << NODE_VIEW_STRUCTURE << "[";
    // Two decimals, as the whole picture's.
    for (const RegionViewHash& view : views) fs << rounded(view.structure, 100.0);
    fs << "]" << NODE_INSET << inset.hash.toHex() << NODE_INSET_STRUCTURE << rounded(inset.structure, 100.0);
    // Four decimals place the box to a pixel in frames 10,000 wide.
    fs << NODE_INSET_BOX << "[" << rounded(insetShare.x, 1e4) << rounded(insetShare.y, 1e4)
       << rounded(insetShare.width, 1e4) << rounded(insetShare.height, 1e4) << "]";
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
    RegionViewHash inset;
    cv::Rect2d insetShare;
    if (const std::optional<cv::Rect> found = findInsetBox(grey)) {
        inset = hashInset(grey, *found);
        insetShare = cv::Rect2d(double(found->x) / grey.cols, double(found->y) / grey.rows,
                                double(found->width) / grey.cols, double(found->height) / grey.rows);
    }
    return cv::makePtr<RegionHashDescriptor>(RobustHashDescriptor(whole, reshaped, structure), views, inset,
                                             insetShare);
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

void registerRegionHashKind() {
    FrameDescriptorExtractor::provideExtractor(FrameDescriptor::REGIONHASH, cv::makePtr<RegionHashExtractor>());
}

}  // namespace tessaly
