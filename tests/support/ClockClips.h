#pragma once

// Small clips whose frames frame number / frame rate times wrongly, made by FFmpeg as the tests
// of presentation times make them, for the tests that follow those times through other paths.

#include <string>

namespace tessaly::test {

// Whether FFmpeg's command is on the path; the tests that need the clips skip without it.
bool haveFfmpeg();

// Writes into `folder`: steady.mp4 (9 s at 25 fps, 160 x 120, every moment different),
// variable.mkv (the same at 5 fps for its first 4.5 s, 25 fps after) and jump.mp4 (the same with
// its clock ten hours later from frame 100 on). Raises std::runtime_error when FFmpeg fails.
void makeClockClips(const std::string& folder);

}  // namespace tessaly::test
