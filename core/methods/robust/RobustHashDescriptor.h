#pragma once

#include "methods/robust/ActivePicture.h"
#include "descriptors/FrameDescriptor.h"
#include "descriptors/FrameDescriptorExtractor.h"
#include "methods/robust/PerceptualHash.h"

#include <opencv2/core.hpp>

namespace tessaly {

// The frame signature of the robust method: sign hashes of the active picture (bars removed)
// as a whole and cut to the other common shape, and how much structure the picture has.
class RobustHashDescriptor : public FrameDescriptor {
public:
    RobustHashDescriptor();
    RobustHashDescriptor(const PerceptualHash& whole, const PerceptualHash& reshaped, double structure);
    RobustHashDescriptor(const PerceptualHash& whole, const PerceptualHash& reshaped, const PerceptualHash& between,
                         double structure);

    const PerceptualHash& getWhole() const { return whole; }
    const PerceptualHash& getReshaped() const { return reshaped; }
    // The whole picture half a sample interval later (the same as getWhole() when the video
    // has no frame there).
    const PerceptualHash& getBetween() const { return between; }
    void setBetween(const PerceptualHash& hash) { between = hash; }
    // Root mean square of the hashed DCT coefficients, in grey levels.
    double getStructure() const { return structure; }

    // Bits that differ, over 256, for the best of: whole against whole, either side reshaped
    // against the other's whole, each as is or mirrored.
    int bitDistance(const RobustHashDescriptor& other) const;
    // bitDistance / 256; a descriptor of another kind is refused with an error naming both.
    double distance(const FrameDescriptor& second) const override;
    void read(const cv::FileNode& nd) override;
    void write(cv::FileStorage& fs) const override;

protected:
    // For kinds that carry these hashes and more.
    RobustHashDescriptor(int type, const PerceptualHash& whole, const PerceptualHash& reshaped, double structure);

private:
    PerceptualHash whole;
    PerceptualHash reshaped;
    PerceptualHash between;
    double structure = 0.0;
};

// The hash works on a grey copy of the frame at most this wide: the thumbnail needs no more
// detail, and finding the bars on every row of a 1080p frame would cost as much as decoding it.
constexpr int ROBUST_WORKING_WIDTH = 320;

// Describes a decoded 8-bit BGR (or grey) frame. With a tracker the bars follow the video
// (dark frames keep the last trusted box); without one each frame stands alone.
cv::Ptr<RobustHashDescriptor> describeRobustly(const cv::Mat& frame, ActivePictureTracker* tracker);

// The hash of the whole active picture alone, for the picture between two samples.
PerceptualHash hashActivePicture(const cv::Mat& frame, ActivePictureTracker* tracker);

class RobustHashExtractor : public FrameDescriptorExtractor {
public:
    // The descriptor of one sample of a video walked in order; kinds that carry more than the
    // robust hashes give theirs here (the picture between samples is added by the walk).
    virtual cv::Ptr<RobustHashDescriptor> describeSample(const cv::Mat& frame, ActivePictureTracker* tracker) const;
    cv::Ptr<FrameDescriptor> extract(const cv::Mat& frame) const override;
    void setDefaultParameters() override;
    int getType() const override;
    cv::Ptr<FrameDescriptor> createDescriptor() const override;
};

// Puts the robust hash into the descriptor registry (FrameDescriptorExtractor::provideExtractor),
// so that documents of that kind can be read; the robust method and its data source call it.
void registerRobustHashKind();

}  // namespace tessaly
