#include "video/AreaReduction.h"

#include <cstdint>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tessaly {

namespace {

constexpr int MAX_FACTOR = 16;  // 16 rows of 255 still fit the 16-bit column sums

// Column sums of a block's rows: the first row sets them, each further one adds to them.
template <bool First>
void sumColumns(const std::uint8_t* row, int width, std::uint16_t* sums) {
    int x = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    for (; x + 16 <= width; x += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        __m128i* low = reinterpret_cast<__m128i*>(sums + x);
        __m128i* high = reinterpret_cast<__m128i*>(sums + x + 8);
        __m128i lowSums = _mm_unpacklo_epi8(bytes, zero), highSums = _mm_unpackhi_epi8(bytes, zero);
        if (!First) {
            lowSums = _mm_add_epi16(_mm_loadu_si128(low), lowSums);
            highSums = _mm_add_epi16(_mm_loadu_si128(high), highSums);
        }
        _mm_storeu_si128(low, lowSums);
        _mm_storeu_si128(high, highSums);
    }
#endif
    for (; x < width; ++x) sums[x] = static_cast<std::uint16_t>((First ? 0 : sums[x]) + row[x]);
}

}  // namespace

bool reduceByWholeFactor(const cv::Mat& plane, cv::Size size, cv::Mat& out) {
    if (plane.type() != CV_8UC1 || plane.dims != 2 || size.width <= 0 || size.height <= 0) return false;
    const int factor = plane.cols / size.width;
    if (factor < 2 || factor > MAX_FACTOR || plane.cols != factor * size.width || plane.rows != factor * size.height)
        return false;
    cv::Mat reduced(size, CV_8UC1);
    std::vector<std::uint16_t> columnSums(static_cast<std::size_t>(plane.cols));
    // OpenCV's own arithmetic: halving rounds the sum of four up, larger blocks take the
    // integer sum times the float reciprocal of the area, rounded to even.
    const float scale = 1.f / static_cast<float>(factor * factor);
    for (int y = 0; y < size.height; ++y) {
        sumColumns<true>(plane.ptr<std::uint8_t>(y * factor), plane.cols, columnSums.data());
        for (int k = 1; k < factor; ++k) sumColumns<false>(plane.ptr<std::uint8_t>(y * factor + k), plane.cols, columnSums.data());
        std::uint8_t* pixels = reduced.ptr<std::uint8_t>(y);
        const std::uint16_t* block = columnSums.data();
        for (int x = 0; x < size.width; ++x, block += factor) {
            int sum = 0;
            for (int k = 0; k < factor; ++k) sum += block[k];
            pixels[x] = factor == 2 ? static_cast<std::uint8_t>((sum + 2) >> 2)
                                    : cv::saturate_cast<std::uint8_t>(static_cast<float>(sum) * scale);
        }
    }
    out = reduced;
    return true;
}

}  // namespace tessaly
