#pragma once

#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace tessaly::test {

// A small synthetic video whose content is known frame by frame.
struct TestVideo {
    int frames = 100;
    double fps = 25.0;
    int width = 160;
    int height = 120;
    bool grey = false;
    // Scene id of every frame (size == frames). Frames of one scene share a look that differs
    // clearly from every other scene's, and change smoothly with their index inside the scene,
    // so the same stretch of a scene looks the same in any video that contains it.
    // Empty: frame i belongs to scene i / 25.
    std::vector<int> scenes;
};

// Scene list from runs of (scene id, frame count), e.g. {{1, 100}, {7, 50}}.
std::vector<int> sceneRuns(const std::vector<std::pair<int, int>>& runs);

// Writes the video as MJPG in AVI (exact frame count in the container). Throws on failure.
void writeTestVideo(const std::string& path, const TestVideo& video);

// The picture (8-bit BGR) of the `indexInScene`-th frame of scene `scene`, carrying the
// video's frame number `frameNumber` as a code that survives JPEG compression.
cv::Mat testFrame(int scene, int indexInScene, int frameNumber, int width, int height);

// The frame number that testFrame encoded into a decoded frame, or -1 if none is readable.
int decodeFrameNumber(const cv::Mat& frame);

// Rewrites the frame count that an AVI written by writeTestVideo announces, to make a container
// that lies about its length.
void setAviFrameCount(const std::string& path, int announcedFrames);

// Overwrites `bytes` bytes at `fraction` of the file's length with seeded random bytes: a damaged
// stretch inside a video's data.
void damageFile(const std::string& path, double fraction, int bytes, unsigned seed = 7);

}  // namespace tessaly::test
