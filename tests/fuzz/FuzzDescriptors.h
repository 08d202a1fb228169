#pragma once

// Descriptor helpers shared by the descriptor harnesses.

#include "descriptors/FrameDescriptor.h"
#include "descriptors/FrameDescriptorExtractor.h"

#include <cmath>
#include <cstring>

#include <opencv2/core.hpp>

namespace tessaly::fuzz {

// The matrix a descriptor of any kind carries.
inline cv::Mat payloadOf(const FrameDescriptor& d) {
    if (d.isVector()) return d.getVector();
    if (auto q = dynamic_cast<const QuickHistogramFrameDescriptorExtractor::QuickHistogramFrameDescriptor*>(&d))
        return q->getHistogram();
    if (auto s = dynamic_cast<const SurfFrameDescriptorExtractor::SurfFrameDescriptor*>(&d))
        return s->getDescriptors();
    return cv::Mat();
}

// Same shape, type and bits (NaN equals NaN of the same bits).
inline bool sameBits(const cv::Mat& a, const cv::Mat& b) {
    if (a.empty() && b.empty()) return true;
    if (a.size != b.size || a.type() != b.type() || a.dims > 2 || b.dims > 2) return false;
    const size_t rowBytes = static_cast<size_t>(a.cols) * a.elemSize();
    for (int y = 0; y < a.rows; ++y)
        if (std::memcmp(a.ptr(y), b.ptr(y), rowBytes) != 0) return false;
    return true;
}

// Same shape, type and values: -0 equals 0 (the storage layer may write it as 0) and NaN equals
// NaN, whatever their bits.
inline bool sameValues(const cv::Mat& a, const cv::Mat& b) {
    if (a.empty() && b.empty()) return true;
    if (a.size != b.size || a.type() != b.type() || a.dims > 2 || b.dims > 2) return false;
    cv::Mat da, db;
    a.reshape(1).convertTo(da, CV_64F);
    b.reshape(1).convertTo(db, CV_64F);
    for (int y = 0; y < da.rows; ++y)
        for (int x = 0; x < da.cols; ++x) {
            const double u = da.at<double>(y, x), v = db.at<double>(y, x);
            if (!(u == v || (std::isnan(u) && std::isnan(v)))) return false;
        }
    return true;
}

// Writes the descriptor as a data document would hold it and reads it back into a placeholder
// from `extractor`.
inline cv::Ptr<FrameDescriptor> roundTrip(const FrameDescriptor& d, const FrameDescriptorExtractor& extractor,
                                          bool xml) {
    cv::FileStorage out(xml ? ".xml" : ".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    out << "descriptor" << "{";
    d.write(out);
    out << "}";
    const std::string text = out.releaseAndGetString();
    cv::FileStorage in(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    cv::Ptr<FrameDescriptor> copy = extractor.createDescriptor();
    copy->read(in["descriptor"]);
    return copy;
}

}  // namespace tessaly::fuzz
