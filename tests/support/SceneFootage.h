#pragma once

#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace tessaly::test {

// Footage for the robust method: every scene has a structure of its own (a few random waves
// per scene) that drifts over time like a camera pan, so pictures of one scene at nearby
// moments look alike and scenes look unrelated, whatever the frame rate.
cv::Mat scenePicture(int scene, double seconds, cv::Size size);

struct Piece {
    int scene;
    double from;     // seconds into the scene
    double seconds;  // how long it lasts
};

using Transform = std::function<cv::Mat(const cv::Mat&)>;

// Writes the pieces one after another as MJPG at `fps`; each frame shows the moment of its own
// presentation time, as a frame-rate conversion would. `transform` (if any) turns each picture
// of `pictureSize` (default: `size`) into a frame of `size`. Throws on failure.
void writeClip(const std::string& path, double fps, cv::Size size, const std::vector<Piece>& pieces,
               const Transform& transform = {}, cv::Size pictureSize = {});

// A piece of a scene played at `speed` (seconds of the scene per second of the clip).
struct SpedPiece {
    int scene;
    double from;     // seconds into the scene
    double seconds;  // how long it lasts in the clip
    double speed;
};

// Writes the pieces one after another as MJPG at `fps`; frame i of a piece shows its scene
// `speed * i / fps` seconds after `from`, as footage played faster (frames dropped) or slower
// (moments repeated) does. Throws on failure.
void writeSpedClip(const std::string& path, double fps, cv::Size size, const std::vector<SpedPiece>& pieces);

}  // namespace tessaly::test
