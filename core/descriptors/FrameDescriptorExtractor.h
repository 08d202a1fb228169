#pragma once

#include "descriptors/FrameDescriptor.h"

#include <opencv2/core.hpp>

namespace tessaly {

// Turns one decoded frame (8-bit BGR, continuous) into a descriptor of one fixed kind.
class FrameDescriptorExtractor {
public:
    virtual ~FrameDescriptorExtractor();

    virtual cv::Ptr<FrameDescriptor> extract(const cv::Mat& frame) const = 0;
    virtual void setDefaultParameters() = 0;
    virtual int getType() const = 0;
    // A placeholder descriptor of this kind for a data document reader to fill.
    virtual cv::Ptr<FrameDescriptor> createDescriptor() const = 0;

    // Process-wide registry from type id to a shared extractor. Safe to use from several
    // threads at once.
    static void registerExtractor(int type, cv::Ptr<FrameDescriptorExtractor> extractor);
    static cv::Ptr<FrameDescriptorExtractor> getExtractor(int type);
    static void registerDefaultExtractors();
    // A kind that a later stage brings along (the robust method its hash), served beside the
    // built-in kinds whether or not those were filled in yet. An extractor already registered
    // for `type` stays: the program's own choice comes first.
    static void provideExtractor(int type, cv::Ptr<FrameDescriptorExtractor> extractor);
};

}  // namespace tessaly

// Every kind comes with the interface, so that a program naming one needs only this header.
// Each kind's header includes this one for the base class, which is complete by now.
#include "descriptors/ColourHistogramExtractor.h"
#include "descriptors/GradientHistogramExtractors.h"
#include "descriptors/QuickHistogramExtractor.h"
#include "descriptors/SurfExtractor.h"
