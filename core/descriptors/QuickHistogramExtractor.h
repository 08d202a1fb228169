/*
 * Declares the quick histogram kind. Its descriptor holds a float row rather than bytes, so it
 * derives from FrameDescriptor directly with its own chi-square distance and storage. The
 * extractor holds the tile, bin and downscale settings that extract reads.
 */
#pragma once

#include "descriptors/FrameDescriptorExtractor.h"

#include <opencv2/core.hpp>

namespace tessaly {

// Kind 5: plain grey-level histograms of the tiles of a downscaled frame, as floats.
class QuickHistogramFrameDescriptorExtractor : public FrameDescriptorExtractor {
public:
    class QuickHistogramFrameDescriptor : public FrameDescriptor {
    public:
        explicit QuickHistogramFrameDescriptor(cv::Mat hist);

        double distance(const FrameDescriptor& second) const override;
        void read(const cv::FileNode& nd) override;
        void write(cv::FileStorage& fs) const override;

        // The stored row, one run of bins floats per tile.
        const cv::Mat& getHistogram() const { return hist; }

    protected:
        cv::Mat hist;
    };

    QuickHistogramFrameDescriptorExtractor();

    void setTileOverlap(float overlap);
    void setBins(int bins);

    cv::Ptr<FrameDescriptor> extract(const cv::Mat& frame) const override;
    void setDefaultParameters() override;
    int getType() const override;
    cv::Ptr<FrameDescriptor> createDescriptor() const override;

protected:
    int tilesX;
    int tilesY;
    float tileOverlap;
    int bins;
    // Shrink factor for both sides before tiling; 2 halves the width and height.
    int downscale;
};

}  // namespace tessaly
