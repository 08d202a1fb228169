#pragma once

#include <cmath>
#include <limits>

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
    // The grey image shrunk by whole blocks of `block` x `block` cells (the last ones may be
    // smaller), each the mean of its cells' grey levels, without a full-size image in between.
    void toAveragedGrayImage(cv::Mat& output, int block) const;

    // Raises the constructor's error unless `m` is a non-empty one-channel CV_32F matrix.
    static void checkValid(const cv::Mat& m);
};

// The map from distances to normalised values that SimilarityMatrix::normalize applies, kept
// apart so that the segments extractor can normalise one row at a time instead of holding a
// second full-size matrix.
//
// With min >= 0 a value v becomes (v - min) / max; with a negative min (only the keypoint kind
// gives one) it becomes (v - min) / (max - min), so that values stay in 0..1. When that divisor
// is 0 (every value equal) every value becomes 0. NaN elements take no part in the extremes and
// stay NaN. All arithmetic is single precision, as the matrix holds floats, except when the range
// of a matrix with negative values overflows a float; it is then taken in double precision.
//
// Infinite distances take no part in the extremes either: +inf means "not alike at all" and
// becomes NaN like a pair that could not be compared (never a match), -inf means "as alike as
// can be" and becomes 0. One infinite element thus never flattens the rest of the matrix.
class DistanceNormalizer {
public:
    // Extremes gathered row by row, for distances that are never held whole; the normaliser
    // it gives equals the one of the whole matrix.
    class RunningExtremes {
    public:
        void add(const float* row, int n);
        DistanceNormalizer normalizer() const;

    private:
        float minValue = std::numeric_limits<float>::infinity();
        float maxValue = -std::numeric_limits<float>::infinity();
    };

    explicit DistanceNormalizer(const cv::Mat& distances);

    float operator()(float v) const {
        if (!std::isfinite(v)) return v < 0.0f ? 0.0f : std::numeric_limits<float>::quiet_NaN();
        if (allZero) return 0.0f;
        if (wideRange) return static_cast<float>((double(v) - minValue) / (double(maxValue) - minValue));
        return (v - minValue) / divisor;
    }
    // dst[k] = (*this)(src[k]) for k < n, with the same bits as the scalar form.
    void apply(const float* src, float* dst, int n) const;

    float getMin() const { return minValue; }
    float getMax() const { return maxValue; }

private:
    DistanceNormalizer() = default;
    void setExtremes(float min, float max);

    float minValue = 0.0f;
    float maxValue = 0.0f;
    float divisor = 0.0f;
    bool allZero = true;
    bool wideRange = false;
};

}  // namespace tessaly
