#include "ProgressPercent.h"

#include <algorithm>

namespace tessaly {

int progressPercent(int framesRead, int frameCount, PercentRounding rounding) {
    if (frameCount <= 0) return -1;
    // In 64 bits: 100 times a frame count near INT_MAX does not fit an int.
    const long long share = 100LL * std::max(0, framesRead);
    const long long whole = rounding == PercentRounding::Up ? (share + frameCount - 1) / frameCount : share / frameCount;
    return static_cast<int>(std::min(100LL, whole));
}

}  // namespace tessaly
