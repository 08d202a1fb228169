/*
 * Declares a frame descriptor extractor whose descriptors wrap a matrix of SURF keypoint
 * descriptors and are read from and written to OpenCV file storage.
 */
#pragma once

#include "descriptors/FrameDescriptorExtractor.h"

#include <opencv2/core.hpp>

namespace tessaly {

// Kind 6: SURF keypoint descriptors, one row per keypoint, compared by counting close matches.
class SurfFrameDescriptorExtractor : public FrameDescriptorExtractor {
public:
    class SurfFrameDescriptor : public FrameDescriptor {
    public:
        // Explicit, so a bare cv::Mat never converts silently into a descriptor.
        explicit SurfFrameDescriptor(cv::Mat desc);

        double distance(const FrameDescriptor& second) const override;
        void read(const cv::FileNode& nd) override;
        void write(cv::FileStorage& fs) const override;

        // Returns a reference to the stored matrix, valid only while this descriptor lives.
        const cv::Mat& getDescriptors() const { return desc; }

    protected:
        cv::Mat desc;
    };

    SurfFrameDescriptorExtractor();

    cv::Ptr<FrameDescriptor> extract(const cv::Mat& frame) const override;
    void setDefaultParameters() override;
    int getType() const override;
    cv::Ptr<FrameDescriptor> createDescriptor() const override;
};

}  // namespace tessaly
