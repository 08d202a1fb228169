#pragma once

#include "descriptors/FrameDescriptorExtractor.h"

#include <opencv2/core.hpp>

// Argument checks shared by the gradient and quick histogram kinds. Each raises CV_StsBadArg
// with a message that names what is wrong, so a bad frame or setting never reaches the pixel
// loops.
namespace tessaly::histogram_checks {

inline void requireOverlapInRange(float overlap) {
    if (!(overlap >= 0.0f && overlap <= 1.0f))
        CV_Error(cv::Error::StsBadArg, "Invalid tile overlap factor value.");
}

// Zero bins pass the setter but leave nothing to count into.
inline void requirePositiveBins(int bins) {
    if (bins <= 0)
        CV_Error(cv::Error::StsBadArg, "Invalid histogram bins count.");
}

}  // namespace tessaly::histogram_checks
