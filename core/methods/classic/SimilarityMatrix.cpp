/*
 * Validates, deep-copies, creates and normalises distance matrices, and renders them as grey
 * images. A DistanceNormalizer scans each row for its finite minimum and maximum, four lanes at a
 * time with SSE2 and scalar for the rest. setExtremes then derives the divisor and the two special
 * modes. normalize, toGrayImage and toAveragedGrayImage each build a normaliser from the whole
 * matrix before mapping every cell. RunningExtremes feeds rows through the same scan one at a
 * time, so its normaliser matches the whole-matrix one.
 */
#include "methods/classic/SimilarityMatrix.h"

#include <vector>

#include <cstdint>

#include <algorithm>

#include <cfloat>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessaly {

namespace {

struct Extremes {
    float min;
    float max;
};

#if defined(__SSE2__)
// Lanes whose value is neither NaN nor infinite.
__m128 finiteLanes(__m128 v) {
    // Clearing the sign bit gives |v|. A NaN compares false against infinity, so NaN and ±inf
    // lanes both come out as zero in the mask.
    const __m128 magnitude = _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
    return _mm_cmplt_ps(magnitude, _mm_set1_ps(std::numeric_limits<float>::infinity()));
}
#endif

// Smallest and largest finite value of one row; NaN and infinities take no part.
void rowExtremes(const float* row, int n, Extremes& e) {
    int k = 0;
#if defined(__SSE2__)
    if (n >= 4) {
        // Seeding every lane with the incoming e.min and e.max keeps extremes from earlier rows in
        // play, which RunningExtremes::add depends on.
        __m128 lo = _mm_set1_ps(e.min), hi = _mm_set1_ps(e.max);
        for (; k + 4 <= n; k += 4) {
            const __m128 v = _mm_loadu_ps(row + k);
            const __m128 finite = finiteLanes(v);
            // Other lanes offer the running extreme itself, which changes nothing.
            lo = _mm_min_ps(_mm_or_ps(_mm_and_ps(finite, v), _mm_andnot_ps(finite, lo)), lo);
            hi = _mm_max_ps(_mm_or_ps(_mm_and_ps(finite, v), _mm_andnot_ps(finite, hi)), hi);
        }
        // Folds the four lane results back into `e`.
        alignas(16) float l[4], h[4];
        _mm_store_ps(l, lo);
        _mm_store_ps(h, hi);
        for (int t = 0; t < 4; ++t) {
            if (l[t] < e.min) e.min = l[t];
            if (h[t] > e.max) e.max = h[t];
        }
    }
#endif
    // Takes the n % 4 leftovers, or the whole row when SSE2 is absent or n < 4.
    for (; k < n; ++k) {
        if (!std::isfinite(row[k])) continue;
        if (row[k] < e.min) e.min = row[k];
        if (row[k] > e.max) e.max = row[k];
    }
}

void checkExtremesInput(const cv::Mat& m) {
    const float* srcData = m.ptr<float>();
    CV_Assert(srcData != NULL);
    SimilarityMatrix::checkValid(m);
}

}  // namespace

void SimilarityMatrix::checkValid(const cv::Mat& m) {
    if (m.type() != CV_32FC1 || m.rows < 1 || m.cols < 1 || m.dims != 2)
        CV_Error(cv::Error::StsBadArg, "Similarity matrix has to be a CV_32F type, non-empty matrix.");
}

// Copies row by row, so a non-continuous source such as an ROI works, and the result is a fresh
// continuous matrix.
SimilarityMatrix::SimilarityMatrix(const cv::Mat& source) {
    checkValid(source);
    cv::Mat copy(source.rows, source.cols, CV_32FC1);
    const float* srcPtr = source.ptr<float>();
    float* dstPtr = copy.ptr<float>();
    CV_Assert(srcPtr != NULL);
    CV_Assert(dstPtr != NULL);
    for (int i = 0; i < source.rows; ++i) {
        const float* src = source.ptr<float>(i);
        float* dst = copy.ptr<float>(i);
        for (int j = 0; j < source.cols; ++j) dst[j] = src[j];
    }
    cv::Mat::operator=(copy);
}

SimilarityMatrix SimilarityMatrix::create(int rows, int cols) {
    if (rows < 1 || cols < 1) CV_Error(cv::Error::StsBadArg, "Invalid similarity matrix dimensions.");
    SimilarityMatrix result;
    result.cv::Mat::operator=(cv::Mat(rows, cols, CV_32FC1));
    float* dataPtr = result.ptr<float>();
    CV_Assert(dataPtr != NULL);
    const size_t count = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    // The flat loop is valid because a freshly allocated Mat is continuous. Each pair starts as
    // the largest distance until it is filled in.
    for (size_t k = 0; k < count; ++k) dataPtr[k] = FLT_MAX;
    return result;
}

SimilarityMatrix SimilarityMatrix::normalize() const {
    checkExtremesInput(*this);
    const DistanceNormalizer normalizer(*this);
    // Written straight into fresh storage: the result never shares data with this matrix,
    // which is all the validating copy would add.
    SimilarityMatrix result;
    result.cv::Mat::operator=(cv::Mat(rows, cols, CV_32FC1));
    float* dstData = result.ptr<float>();
    CV_Assert(dstData != NULL);
    // Each row is mapped on its own, but with the extremes of the whole matrix.
    for (int i = 0; i < rows; ++i) normalizer.apply(ptr<float>(i), result.ptr<float>(i), cols);
    return result;
}

namespace {

unsigned char greyLevelOf(const DistanceNormalizer& normalizer, float distance) {
    const float scaled = normalizer(distance) * 255.0f;
    // Normalised values lie in 0..1; a NaN distance (no comparable pair) shows as white, "not
    // alike", instead of an undefined conversion.
    if (!(scaled > -2147483648.0f && scaled < 2147483648.0f)) return 255;
    // Values in 0..1 scale to 0..255 and truncate; for example, 0.5 gives 127.5 and then 127.
    return static_cast<unsigned char>(static_cast<int>(scaled) & 0xFF);
}

}  // namespace

void SimilarityMatrix::toGrayImage(cv::Mat& output) const {
    checkExtremesInput(*this);
    // A header of its own keeps the distances alive and readable even when `output` is this
    // very matrix.
    const cv::Mat source = *this;
    const DistanceNormalizer normalizer(source);
    output = cv::Mat::zeros(source.rows, source.cols, CV_8UC1);
    unsigned char* dstData = output.ptr<unsigned char>();
    CV_Assert(dstData != NULL);
    for (int i = 0; i < source.rows; ++i) {
        const float* src = source.ptr<float>(i);
        unsigned char* dst = output.ptr<unsigned char>(i);
        for (int j = 0; j < source.cols; ++j) dst[j] = greyLevelOf(normalizer, src[j]);
    }
}

void SimilarityMatrix::toAveragedGrayImage(cv::Mat& output, int block) const {
    checkExtremesInput(*this);
    CV_Assert(block >= 1);
    const cv::Mat source = *this;
    const DistanceNormalizer normalizer(source);
    // Ceiling division. For example, 10 rows with block 4 give 3 bands of 4, 4 and 2 rows.
    const int outRows = (source.rows + block - 1) / block, outCols = (source.cols + block - 1) / block;
    output = cv::Mat::zeros(outRows, outCols, CV_8UC1);
    // Sums are kept for one band at a time, so the extra memory is a single output row of
    // counters.
    std::vector<std::uint64_t> sums(static_cast<size_t>(outCols));
    for (int band = 0; band < outRows; ++band) {
        std::fill(sums.begin(), sums.end(), 0);
        const int first = band * block, last = std::min(source.rows, first + block);
        for (int i = first; i < last; ++i) {
            const float* src = source.ptr<float>(i);
            for (int j = 0; j < source.cols; ++j) sums[static_cast<size_t>(j / block)] += greyLevelOf(normalizer, src[j]);
        }
        unsigned char* dst = output.ptr<unsigned char>(band);
        for (int c = 0; c < outCols; ++c) {
            // Counts the cells a block really covers. With 10x10 and block 4, the last block is
            // 2x2, so 4 cells. Adding cells / 2 before dividing rounds to the nearest level.
            const std::uint64_t cells =
                std::uint64_t(last - first) * std::uint64_t(std::min(source.cols, (c + 1) * block) - c * block);
            dst[c] = static_cast<unsigned char>((sums[static_cast<size_t>(c)] + cells / 2) / cells);
        }
    }
}

DistanceNormalizer::DistanceNormalizer(const cv::Mat& distances) {
    SimilarityMatrix::checkValid(distances);
    // Starts inverted so that any finite value replaces it. If nothing finite is found, min > max
    // remains and setExtremes handles that case.
    Extremes e{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    for (int i = 0; i < distances.rows; ++i) rowExtremes(distances.ptr<float>(i), distances.cols, e);
    setExtremes(e.min, e.max);
}

void DistanceNormalizer::setExtremes(float min, float max) {
    if (min > max) min = max = 0.0f;  // no finite element
    minValue = min;
    maxValue = max;
    // For example, min -2 and max 3 give divisor 5, mapping -2 to 0 and 3 to 1. Min 1 and max 4
    // give divisor 4, so 4 maps to 0.75.
    divisor = minValue < 0.0f ? maxValue - minValue : maxValue;
    // A zero divisor happens when min >= 0 and max is 0, or when a negative min equals max.
    // operator() then maps every finite value to 0.
    allZero = !(divisor != 0.0f);
    // max - min of two finite floats can overflow, for example -3e38 and 3e38. operator() then
    // does the arithmetic in double.
    wideRange = std::isinf(divisor);
}

void DistanceNormalizer::RunningExtremes::add(const float* row, int n) {
    Extremes e{minValue, maxValue};
    rowExtremes(row, n, e);
    minValue = e.min;
    maxValue = e.max;
}

DistanceNormalizer DistanceNormalizer::RunningExtremes::normalizer() const {
    DistanceNormalizer result;
    result.setExtremes(minValue, maxValue);
    return result;
}

void DistanceNormalizer::apply(const float* src, float* dst, int n) const {
    int k = 0;
    // Both special modes go element by element through operator(), which holds their rules.
    if (allZero || wideRange) {
        for (; k < n; ++k) dst[k] = (*this)(src[k]);
        return;
    }
#if defined(__SSE2__)
    // Subtraction and division are correctly rounded in both forms, so the bits agree. Groups
    // holding a NaN or an infinity take the scalar form, which maps those values.
    const __m128 lo = _mm_set1_ps(minValue), d = _mm_set1_ps(divisor);
    for (; k + 4 <= n; k += 4) {
        const __m128 v = _mm_loadu_ps(src + k);
        // A mask of 0xF means all four lanes are finite, so only then is the vector form used.
        if (_mm_movemask_ps(finiteLanes(v)) != 0xF) {
            for (int t = k; t < k + 4; ++t) dst[t] = (*this)(src[t]);
            continue;
        }
        _mm_storeu_ps(dst + k, _mm_div_ps(_mm_sub_ps(v, lo), d));
    }
#endif
    for (; k < n; ++k) dst[k] = (*this)(src[k]);
}

}  // namespace tessaly
