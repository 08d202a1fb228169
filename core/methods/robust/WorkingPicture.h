#pragma once

#include "methods/robust/PerceptualHash.h"

#include <opencv2/core.hpp>

namespace tessaly {

// The grey picture the robust hashes are taken from: 8-bit, at most ROBUST_WORKING_WIDTH wide.
cv::Mat workingGrey(const cv::Mat& frame);

// The hash of `region` of a working picture, and its structure when `structure` is not null.
PerceptualHash hashOfRegion(const cv::Mat& grey, const cv::Rect& region, double* structure);

}  // namespace tessaly
