#pragma once

#include <opencv2/core.hpp>

namespace tessaly {

// Distances of every reference keyframe (rows) to every query keyframe (columns), CV_32F.
// Small values mean alike keyframes.
class SimilarityMatrix : public cv::Mat {
public:
    SimilarityMatrix() = default;
    // Validating deep copy: the source must be a non-empty one-channel CV_32F matrix.
    explicit SimilarityMatrix(const cv::Mat& source);

    // rows x cols, every element FLT_MAX.
    static SimilarityMatrix create(int rows, int cols);

    SimilarityMatrix normalize() const;
    void toGrayImage(cv::Mat& output) const;
};

}  // namespace tessaly
