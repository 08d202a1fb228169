#pragma once

#include "methods/robust/RobustHashDescriptor.h"

#include <array>
#include <vector>

#include <opencv2/core.hpp>

namespace tessaly {

// The parts of the picture the region method hashes beside the whole, as shares of the active
// picture: where a copy that fills only part of a frame usually sits (one half of a split
// screen, a quarter, the centre cut out and enlarged).
enum class RegionView {
    LeftHalf,
    RightHalf,
    TopHalf,
    BottomHalf,
    TopLeft,
    TopRight,
    BottomLeft,
    BottomRight,
    Centre,
    // Not a fixed part: the picture inside the frame's inset, wherever it lies (see findInsetBox).
    Inset,
};
// The fixed views, Inset excluded.
constexpr int REGION_VIEW_COUNT = 9;

// The share of the picture the centre view keeps, in width and height.
constexpr double REGION_CENTRE_SHARE = 0.57;

// A fixed view's rectangle as shares of the active picture (x, y, width, height in 0..1).
cv::Rect2d regionViewShare(RegionView view);
// Whether a copy found in this view was put there whole, with its own bars (halves and
// quarters), rather than cut out of a larger picture (the centre).
bool regionViewHoldsWholeCopy(RegionView view);

// The hash of one view and how much structure it has (see RobustHashDescriptor::getStructure).
struct RegionViewHash {
    PerceptualHash hash;
    double structure = 0.0;
};

// The region method's frame signature: the robust hashes of the whole active picture and a
// hash of each view.
class RegionHashDescriptor : public RobustHashDescriptor {
public:
    RegionHashDescriptor();
    RegionHashDescriptor(const RobustHashDescriptor& whole, const std::array<RegionViewHash, REGION_VIEW_COUNT>& views,
                         const RegionViewHash& inset, const cv::Rect2d& insetShare);

    const std::array<RegionViewHash, REGION_VIEW_COUNT>& getViews() const { return views; }
    // The picture inside the frame's inset (see findInsetBox), without its bars; no structure
    // when the frame has none.
    const RegionViewHash& getInset() const { return inset; }
    // Where the inset lies, as shares of the frame (x, y, width, height); empty when there is none.
    const cv::Rect2d& getInsetShare() const { return insetShare; }

    // The robust distance of the whole pictures; a descriptor of another kind is refused.
    double distance(const FrameDescriptor& second) const override;
    void read(const cv::FileNode& nd) override;
    void write(cv::FileStorage& fs) const override;

private:
    std::array<RegionViewHash, REGION_VIEW_COUNT> views{};
    RegionViewHash inset;
    cv::Rect2d insetShare;
};

// Describes a decoded 8-bit BGR (or grey) frame: the robust description of the whole, a hash of
// each view of its active picture and one of its inset, if it has one. Halves, quarters and the
// inset lose their own bars first (a picture fitted into a half of a split screen).
cv::Ptr<RegionHashDescriptor> describeRegions(const cv::Mat& frame, ActivePictureTracker* tracker);

class RegionHashExtractor : public RobustHashExtractor {
public:
    cv::Ptr<RobustHashDescriptor> describeSample(const cv::Mat& frame, ActivePictureTracker* tracker) const override;
    cv::Ptr<FrameDescriptor> extract(const cv::Mat& frame) const override;
    int getType() const override;
    cv::Ptr<FrameDescriptor> createDescriptor() const override;
};

// Puts the region hash into the descriptor registry, so that documents of that kind can be read;
// the region method and its data source call it.
void registerRegionHashKind();

}  // namespace tessaly
