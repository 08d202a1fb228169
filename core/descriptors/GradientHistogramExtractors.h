#pragma once

#include "descriptors/FrameDescriptorExtractor.h"

#include <opencv2/core.hpp>

namespace tessaly {

// Kinds 2 and 3: histograms of the gradient magnitude over overlapping tiles, the second
// with red and green chromaticity beside it. One byte per bin.
class GradHistFrameDescriptorExtractor : public FrameDescriptorExtractor {
public:
    class GradHistFrameDescriptor : public VectorFrameDescriptor {
    public:
        explicit GradHistFrameDescriptor(cv::Mat data);
    };

    GradHistFrameDescriptorExtractor();

    void setTileOverlap(float overlap);

    cv::Ptr<FrameDescriptor> extract(const cv::Mat& frame) const override;
    void setDefaultParameters() override;
    int getType() const override;
    cv::Ptr<FrameDescriptor> createDescriptor() const override;

    // The min-max stretched gradient magnitude image shared by the gradient kinds.
    static cv::Mat gradientImage(const cv::Mat& frame);

protected:
    int tilesX;
    int tilesY;
    float tileOverlap;
    int bins;
};

class GradRGHistFrameDescriptorExtractor : public FrameDescriptorExtractor {
public:
    class GradRGHistFrameDescriptor : public VectorFrameDescriptor {
    public:
        explicit GradRGHistFrameDescriptor(cv::Mat data);
    };

    GradRGHistFrameDescriptorExtractor();

    cv::Ptr<FrameDescriptor> extract(const cv::Mat& frame) const override;
    void setDefaultParameters() override;
    int getType() const override;
    cv::Ptr<FrameDescriptor> createDescriptor() const override;

protected:
    int tilesX;
    int tilesY;
    float tileOverlap;
    int gradientBins;
    int redBins;
    int greenBins;
};

}  // namespace tessaly
