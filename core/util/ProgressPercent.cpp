#include "util/ProgressPercent.h"

#include <algorithm>

namespace tessaly {

int progressPercent(long long framesRead, long long frameCount, PercentRounding rounding) {
    if (frameCount <= 0) return -1;
    // Frame counts come as ints; in 64 bits a hundred times one of them always fits.
    const long long share = 100LL * std::max(0LL, framesRead);
    const long long whole = rounding == PercentRounding::Up ? (share + frameCount - 1) / frameCount : share / frameCount;
    return static_cast<int>(std::min(100LL, whole));
}

}  // namespace tessaly
