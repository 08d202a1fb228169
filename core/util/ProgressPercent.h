#pragma once

namespace tessaly {

// How a share of work becomes a whole percent. The window's bar rounds up, so that it moves as
// soon as the first frame is read; the command line rounds down, so that it says 100 % only
// once every frame is read.
enum class PercentRounding { Down, Up };

// Percent of `frameCount` frames that `framesRead` frames make, 0 to 100, or -1 while the
// count is unknown (not positive).
int progressPercent(long long framesRead, long long frameCount, PercentRounding rounding);

}  // namespace tessaly
