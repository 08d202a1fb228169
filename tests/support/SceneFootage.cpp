/*
 * Makes synthetic colour footage. scenePicture sums six plane waves whose parameters come from a
 * generator seeded by the scene number, so one scene at one moment always gives the same picture.
 * Time only shifts the waves sideways. writeClip and writeSpedClip turn each piece's length into a
 * frame count and write MJPG through cv::VideoWriter. Each frame samples scenePicture at that
 * frame's moment in the scene.
 */
#include "SceneFootage.h"

#include <cmath>
#include <random>
#include <stdexcept>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace tessaly::test {

cv::Mat scenePicture(int scene, double seconds, cv::Size size) {
    // The seed depends on the scene alone, and the draws happen in a fixed order, so each wave's
    // parameters repeat on every call.
    std::mt19937 random(static_cast<unsigned>(scene) * 7919u + 17u);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    cv::Mat grey(size, CV_32F, cv::Scalar(0));
    for (int wave = 0; wave < 6; ++wave) {
        const double fx = 1.0 + 5.0 * unit(random), fy = 1.0 + 5.0 * unit(random);
        const double phase = 6.28 * unit(random), drift = 0.6 * (unit(random) - 0.5);
        const double amplitude = 6.0 + 8.0 * unit(random);
        // cos(a + b) split into a column factor and a row factor: no cosine per pixel.
        std::vector<double> cosX(size.width), sinX(size.width);
        for (int x = 0; x < size.width; ++x) {
            // drift times seconds moves the wave sideways as time passes.
            const double a = 6.28 * fx * (double(x) / size.width + drift * seconds);
            cosX[x] = std::cos(a);
            sinX[x] = std::sin(a);
        }
        for (int y = 0; y < size.height; ++y) {
            const double b = 6.28 * fy * double(y) / size.height + phase;
            const double cosY = amplitude * std::cos(b), sinY = amplitude * std::sin(b);
            float* row = grey.ptr<float>(y);
            for (int x = 0; x < size.width; ++x) row[x] += float(cosX[x] * cosY - sinX[x] * sinY);
        }
    }
    cv::Mat picture;
    // Adding 128 centres the sum. The amplitudes total at most 6 × 14 = 84, so values stay within
    // 44 to 212.
    grey.convertTo(picture, CV_8U, 1.0, 128.0);
    cv::Mat colour;
    // The three channels reach cv::merge in OpenCV's blue, green, red order.
    cv::Mat tint[3] = {picture / 2 + 60, picture, 200 - picture / 3};
    cv::merge(tint, 3, colour);
    return colour;
}

void writeClip(const std::string& path, double fps, cv::Size size, const std::vector<Piece>& pieces,
               const Transform& transform, cv::Size pictureSize) {
    // An empty size means the pictures are drawn at the frame size.
    if (pictureSize.area() == 0) pictureSize = size;
    const Transform apply = transform ? transform : Transform([](const cv::Mat& frame) { return frame; });
    cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps, size);
    if (!writer.isOpened()) throw std::runtime_error("cannot write " + path);
    for (const Piece& piece : pieces) {
        // lround rounds halves away from zero: 2.5 s at 25 fps gives 63 frames.
        const int frames = static_cast<int>(std::lround(piece.seconds * fps));
        for (int i = 0; i < frames; ++i) {
            const cv::Mat frame = apply(scenePicture(piece.scene, piece.from + i / fps, pictureSize));
            // The writer was opened for `size`, so a transform that returns any other size throws
            // here.
            if (frame.size() != size) throw std::invalid_argument("transformed frame of another size");
            writer.write(frame);
        }
    }
}

void writeSpedClip(const std::string& path, double fps, cv::Size size, const std::vector<SpedPiece>& pieces) {
    cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps, size);
    if (!writer.isOpened()) throw std::runtime_error("cannot write " + path);
    for (const SpedPiece& piece : pieces) {
        const int frames = static_cast<int>(std::lround(piece.seconds * fps));
        // At speed 2 and 25 fps, frame i shows from + 0.08·i, which skips moments; a speed below 1
        // repeats nearby ones.
        for (int i = 0; i < frames; ++i) writer.write(scenePicture(piece.scene, piece.from + piece.speed * i / fps, size));
    }
}

}  // namespace tessaly::test
