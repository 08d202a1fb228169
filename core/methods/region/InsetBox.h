#pragma once

#include <optional>

#include <opencv2/core.hpp>

namespace tessaly {

// The frame of a picture laid over another (picture in picture, a screen in a camera's view):
// the largest rectangle whose sides are straight edges, the left and right ones of the same rows,
// the top or the bottom one along most of the width and the other along part of it. Nothing when no rectangle between a fiftieth and two thirds of the frame's area has
// such sides. `grey` is an 8-bit grey picture.
std::optional<cv::Rect> findInsetBox(const cv::Mat& grey);

}  // namespace tessaly
