#include "descriptors/SurfExtractor.h"

#include "util/DocumentLimits.h"
#include "descriptors/SurfFeatures.h"
#include "util/Failure.h"

#include <vector>

#include <opencv2/features2d.hpp>

namespace tessaly {
namespace {

const char* const NODE_DESC = "desc";

// Matches closer than this count as the same point seen in both frames.
constexpr double kGoodMatchDistance = 0.6;

}  // namespace

SurfFrameDescriptorExtractor::SurfFrameDescriptor::SurfFrameDescriptor(cv::Mat desc)
    : FrameDescriptor(FrameDescriptor::SURF), desc(desc) {}

double SurfFrameDescriptorExtractor::SurfFrameDescriptor::distance(const FrameDescriptor& second) const {
    CV_Assert(this->getType() == second.getType());
    const auto* other = dynamic_cast<const SurfFrameDescriptor*>(&second);
    if (other == nullptr)
        CV_Error(cv::Error::StsBadArg, "Only two SurfFrameDescriptors can be compared with this method.");
    const cv::Mat& query = other->desc;

    // Frames without keypoints: two of them look alike, one against a textured frame does not.
    if (desc.rows == 0 || query.rows == 0)
        return desc.rows == 0 && query.rows == 0 ? 0.0 : 1.0;
    if (desc.type() != CV_32FC1 || query.type() != CV_32FC1)
        CV_Error(cv::Error::StsBadArg,
                 "SURF descriptors must be rows of floats of equal length to be compared.");
    // Documents written before the rows grew to 128 values still load; matching their rows
    // against rows of another width would compare different quantities, so say which.
    if (desc.cols != query.cols)
        TESSALY_FAIL(cv::Error::StsBadArg, FailureKind::SurfLengthsDiffer,
                     {{"reference", std::to_string(desc.cols)}, {"query", std::to_string(query.cols)}});

    cv::BFMatcher matcher(cv::NORM_L2, false);
    std::vector<cv::DMatch> matches;
    matcher.match(query, desc, matches);
    int good = 0;
    for (const cv::DMatch& match : matches)
        if (match.distance < kGoodMatchDistance)
            ++good;
    return double(1.0f - float(good) / float(desc.rows));
}

void SurfFrameDescriptorExtractor::SurfFrameDescriptor::read(const cv::FileNode& nd) {
    // A frame without keypoints has no rows to store.
    desc = readDescriptorValues(nd, NODE_DESC, EmptyValues::Allowed);
}

void SurfFrameDescriptorExtractor::SurfFrameDescriptor::write(cv::FileStorage& fs) const {
    fs << NODE_DESC << desc;
}

SurfFrameDescriptorExtractor::SurfFrameDescriptorExtractor() = default;

void SurfFrameDescriptorExtractor::setDefaultParameters() {}

int SurfFrameDescriptorExtractor::getType() const {
    return FrameDescriptor::SURF;
}

cv::Ptr<FrameDescriptor> SurfFrameDescriptorExtractor::createDescriptor() const {
    return cv::makePtr<SurfFrameDescriptor>(cv::Mat());
}

cv::Ptr<FrameDescriptor> SurfFrameDescriptorExtractor::extract(const cv::Mat& frame) const {
    // A strict detector keeps only strong blobs, which bounds the rows per frame and with them
    // the cost of matching.
    const SurfFeatures detector(4000.0, 4, 2, true, false);
    std::vector<cv::KeyPoint> keypoints;
    detector.detect(frame, keypoints);

    // The keypoints are described by the classic SURF object with its default settings, which
    // give extended rows of 128 values; documents of this kind carry rows of that width.
    // Only `extended` and `upright` reach the description; the rest serve detection alone.
    const SurfFeatures describer(100.0, 4, 2, true, false);
    cv::Mat descriptors;
    describer.compute(frame, keypoints, descriptors);
    return cv::makePtr<SurfFrameDescriptor>(descriptors);
}

}  // namespace tessaly
