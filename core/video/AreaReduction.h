#pragma once

#include <opencv2/core.hpp>

namespace tessaly {

// The picture `cv::resize(plane, out, size, 0, 0, cv::INTER_AREA)` gives, to the bit, for an
// 8-bit one-channel plane that is a whole number of times (2 to 16) larger than `size` both ways:
// each pixel the mean of its block, rounded as OpenCV rounds it. OpenCV averages such blocks one
// output pixel at a time; this sums whole rows, which at 1080p is several times quicker. False,
// and `out` untouched, for any other plane or size.
bool reduceByWholeFactor(const cv::Mat& plane, cv::Size size, cv::Mat& out);

}  // namespace tessaly
