#pragma once

#include "descriptors/FrameDescriptorExtractor.h"

#include <opencv2/core.hpp>

namespace tessaly {

// Kind 1: Gaussian-weighted colour histograms of overlapping tiles, one byte per bin.
class ColHistFrameDescriptorExtractor : public FrameDescriptorExtractor {
public:
    enum ColorSpace { OPPONENT = 1, DIRECT = 2, CHROMATICITY = 3 };

    class ColHistFrameDescriptor : public VectorFrameDescriptor {
    public:
        explicit ColHistFrameDescriptor(cv::Mat data);
    };

    ColHistFrameDescriptorExtractor();

    cv::Ptr<FrameDescriptor> extract(const cv::Mat& frame) const override;
    void setDefaultParameters() override;
    int getType() const override;
    cv::Ptr<FrameDescriptor> createDescriptor() const override;

    // Opponent colour conversion of a 3-channel 8-bit frame; empty for any other input.
    static cv::Mat opponentImage(const cv::Mat& frame);

protected:
    int colorSpace;
    int tilesX;
    int tilesY;
    float tileOverlap;
    int channelBins[3];
};

}  // namespace tessaly
