#include "methods/classic/ByteL2Kernels.h"

#include "util/ParallelFor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
// GCC 12's AVX-512 headers trip -Wuninitialized on their own placeholder operands (GCC bug
// 105593); the warning concerns the header, not this file.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#define TESSALY_X86 1
#endif

namespace tessaly {
namespace {

// ---------------------------------------------------------------------------------------------
// Packed vectors.
//
// The squared distance is computed as |r|^2 + |q|^2 - 2 r.q. Every term is an exact integer, so
// the square root of it, taken in double, has the same bits as the square root of the sum of
// squared differences that VectorFrameDescriptor::distance accumulates in double (its partial
// sums are integers far below 2^53, so they are exact as well).

constexpr int CHUNK = 64;  // bytes per step of the widest kernel; rows are padded to it

struct PackedVectors {
    int count = 0;
    int length = 0;
    int stride = 0;
    std::vector<uint8_t> storage;
    uint8_t* base = nullptr;
    std::vector<int64_t> sums;
    std::vector<int64_t> squareSums;

    const uint8_t* row(int i) const { return base + static_cast<size_t>(i) * stride; }
};

// Copies the vectors into one 64-byte aligned buffer, zero-padded to whole chunks. With
// `biased`, every byte is stored as the signed value (b - 128), the form that the unsigned by
// signed byte dot product takes as its second operand.
PackedVectors packVectors(const std::vector<const uint8_t*>& rows, int length, bool biased) {
    PackedVectors p;
    p.count = static_cast<int>(rows.size());
    p.length = length;
    p.stride = (length + CHUNK - 1) / CHUNK * CHUNK;
    p.storage.assign(static_cast<size_t>(p.count) * p.stride + CHUNK, 0);
    const uintptr_t address = reinterpret_cast<uintptr_t>(p.storage.data());
    p.base = p.storage.data() + (CHUNK - address % CHUNK) % CHUNK;
    p.sums.resize(p.count);
    p.squareSums.resize(p.count);
    for (int i = 0; i < p.count; ++i) {
        const uint8_t* src = rows[i];
        uint8_t* dst = p.base + static_cast<size_t>(i) * p.stride;
        int64_t sum = 0, squares = 0;
        for (int k = 0; k < length; ++k) {
            const int v = src[k];
            sum += v;
            squares += v * v;
            dst[k] = static_cast<uint8_t>(biased ? v ^ 0x80 : v);
        }
        p.sums[i] = sum;
        p.squareSums[i] = squares;
    }
    return p;
}

// ---------------------------------------------------------------------------------------------
// Kernels: each computes an MR x NR block of dot products between reference rows and query
// rows over `stride` bytes, and a single dot product for the block's ragged edges.

struct PortableKernel {
    static constexpr int MR = 1, NR = 1;
    static constexpr bool BIASED = false;
    static void block(const uint8_t* const* r, const uint8_t* const* q, int stride, int64_t* dots) {
        dots[0] = single(r[0], q[0], stride);
    }
    static int64_t single(const uint8_t* r, const uint8_t* q, int stride) {
        uint64_t sum = 0;
        for (int k = 0; k < stride; ++k) sum += static_cast<uint32_t>(r[k]) * q[k];
        return static_cast<int64_t>(sum);
    }
};

#if defined(TESSALY_X86)

// The block loops must be unrolled completely so that the accumulators live in registers;
// GCC's -O2 leaves them as loops over arrays in memory otherwise.
#define TESSALY_UNROLL _Pragma("GCC unroll 16")
#define TESSALY_TARGET_AVX2 __attribute__((target("avx2")))
#define TESSALY_TARGET_VNNI __attribute__((target("avx2,avx512f,avx512bw,avx512vnni")))

// Bytes widened to 16 bits, multiplied and added pairwise into 32-bit lanes.
template <int MR, int NR>
TESSALY_TARGET_AVX2 void dotBlockAvx2(const uint8_t* const* r, const uint8_t* const* q, int stride,
                                      int64_t* dots) {
    __m256i acc[MR][NR];
    TESSALY_UNROLL
    for (int a = 0; a < MR; ++a)
        TESSALY_UNROLL
        for (int b = 0; b < NR; ++b) acc[a][b] = _mm256_setzero_si256();
    for (int k = 0; k < stride; k += 16) {
        __m256i rv[MR];
        TESSALY_UNROLL
        for (int a = 0; a < MR; ++a)
            rv[a] = _mm256_cvtepu8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(r[a] + k)));
        TESSALY_UNROLL
        for (int b = 0; b < NR; ++b) {
            const __m256i qv = _mm256_cvtepu8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(q[b] + k)));
            TESSALY_UNROLL
            for (int a = 0; a < MR; ++a) acc[a][b] = _mm256_add_epi32(acc[a][b], _mm256_madd_epi16(rv[a], qv));
        }
    }
    TESSALY_UNROLL
    for (int a = 0; a < MR; ++a)
        TESSALY_UNROLL
        for (int b = 0; b < NR; ++b) {
            alignas(32) int32_t lanes[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc[a][b]);
            int64_t sum = 0;
            TESSALY_UNROLL
            for (int t = 0; t < 8; ++t) sum += lanes[t];
            dots[a * NR + b] = sum;
        }
}

struct Avx2Kernel {
    static constexpr int MR = 2, NR = 4;
    static constexpr bool BIASED = false;
    static void block(const uint8_t* const* r, const uint8_t* const* q, int stride, int64_t* dots) {
        dotBlockAvx2<MR, NR>(r, q, stride, dots);
    }
    static int64_t single(const uint8_t* r, const uint8_t* q, int stride) {
        int64_t dot;
        dotBlockAvx2<1, 1>(&r, &q, stride, &dot);
        return dot;
    }
};

// Sums the lanes of sixteen accumulators at once: interleave and add pairs of them until each
// 128-bit lane holds four partial sums, then fold the four 128-bit lanes together. Lane k of the
// result is the total of acc[k].
TESSALY_TARGET_VNNI void reduce16Vnni(const __m512i* acc, int64_t* dots) {
    __m512i pairs[8], quads[4], halves[2];
    TESSALY_UNROLL
    for (int t = 0; t < 8; ++t)
        pairs[t] = _mm512_add_epi32(_mm512_unpacklo_epi32(acc[2 * t], acc[2 * t + 1]),
                                    _mm512_unpackhi_epi32(acc[2 * t], acc[2 * t + 1]));
    TESSALY_UNROLL
    for (int t = 0; t < 4; ++t)
        quads[t] = _mm512_add_epi32(_mm512_unpacklo_epi64(pairs[2 * t], pairs[2 * t + 1]),
                                    _mm512_unpackhi_epi64(pairs[2 * t], pairs[2 * t + 1]));
    TESSALY_UNROLL
    for (int t = 0; t < 2; ++t)
        halves[t] = _mm512_add_epi32(_mm512_shuffle_i64x2(quads[2 * t], quads[2 * t + 1], 0x88),
                                     _mm512_shuffle_i64x2(quads[2 * t], quads[2 * t + 1], 0xDD));
    const __m512i totals = _mm512_add_epi32(_mm512_shuffle_i64x2(halves[0], halves[1], 0x88),
                                            _mm512_shuffle_i64x2(halves[0], halves[1], 0xDD));
    alignas(64) int32_t lanes[16];
    _mm512_store_si512(lanes, totals);
    TESSALY_UNROLL
    for (int t = 0; t < 16; ++t) dots[t] = lanes[t];
}

// Four unsigned-by-signed byte products summed into each 32-bit lane per instruction; the
// query side is stored biased by -128.
template <int MR, int NR>
TESSALY_TARGET_VNNI void dotBlockVnni(const uint8_t* const* r, const uint8_t* const* q, int stride,
                                      int64_t* dots) {
    __m512i acc[MR][NR];
    TESSALY_UNROLL
    for (int a = 0; a < MR; ++a)
        TESSALY_UNROLL
        for (int b = 0; b < NR; ++b) acc[a][b] = _mm512_setzero_si512();
    for (int k = 0; k < stride; k += CHUNK) {
        __m512i rv[MR];
        TESSALY_UNROLL
        for (int a = 0; a < MR; ++a) rv[a] = _mm512_load_si512(r[a] + k);
        TESSALY_UNROLL
        for (int b = 0; b < NR; ++b) {
            const __m512i qv = _mm512_load_si512(q[b] + k);
            TESSALY_UNROLL
            for (int a = 0; a < MR; ++a) acc[a][b] = _mm512_dpbusd_epi32(acc[a][b], rv[a], qv);
        }
    }
    if constexpr (MR * NR == 16) {
        reduce16Vnni(&acc[0][0], dots);
    } else {
        TESSALY_UNROLL
        for (int a = 0; a < MR; ++a)
            TESSALY_UNROLL
            for (int b = 0; b < NR; ++b) {
                alignas(64) int32_t lanes[16];
                _mm512_store_si512(lanes, acc[a][b]);
                int64_t sum = 0;
                TESSALY_UNROLL
                for (int t = 0; t < 16; ++t) sum += lanes[t];
                dots[a * NR + b] = sum;
            }
    }
}

struct VnniKernel {
    static constexpr int MR = 4, NR = 4;
    static constexpr bool BIASED = true;
    static void block(const uint8_t* const* r, const uint8_t* const* q, int stride, int64_t* dots) {
        dotBlockVnni<MR, NR>(r, q, stride, dots);
    }
    static int64_t single(const uint8_t* r, const uint8_t* q, int stride) {
        int64_t dot;
        dotBlockVnni<1, 1>(&r, &q, stride, &dot);
        return dot;
    }
};

#endif  // TESSALY_X86

// Rows per unit of work: the band's reference vectors stay in cache while every query vector
// streams past them once.
constexpr int BAND_ROWS = 32;

inline float distanceFromDot(const PackedVectors& ref, int i, const PackedVectors& query, int j, int64_t dot,
                             bool biased) {
    // A biased query vector holds (q - 128), so the plain dot product is 128 * sum(r) larger.
    const int64_t plainDot = biased ? dot + 128 * ref.sums[i] : dot;
    const int64_t squared = ref.squareSums[i] + query.squareSums[j] - 2 * plainDot;
    return static_cast<float>(std::sqrt(static_cast<double>(squared)));
}

template <class K>
void distancesOfBand(const PackedVectors& ref, const PackedVectors& query, int rowBegin, int rowEnd, cv::Mat& out) {
    const uint8_t* r[K::MR];
    const uint8_t* q[K::NR];
    int64_t dots[K::MR * K::NR];
    for (int j = 0; j < query.count; j += K::NR) {
        const int nr = std::min(K::NR, query.count - j);
        for (int b = 0; b < nr; ++b) q[b] = query.row(j + b);
        for (int i = rowBegin; i < rowEnd; i += K::MR) {
            const int mr = std::min(K::MR, rowEnd - i);
            for (int a = 0; a < mr; ++a) r[a] = ref.row(i + a);
            if (mr == K::MR && nr == K::NR) {
                K::block(r, q, ref.stride, dots);
            } else {
                for (int a = 0; a < mr; ++a)
                    for (int b = 0; b < nr; ++b) dots[a * K::NR + b] = K::single(r[a], q[b], ref.stride);
            }
            for (int a = 0; a < mr; ++a) {
                float* dst = out.ptr<float>(i + a) + j;
                for (int b = 0; b < nr; ++b)
                    dst[b] = distanceFromDot(ref, i + a, query, j + b, dots[a * K::NR + b], K::BIASED);
            }
        }
    }
}

// Runs `work(rowBegin, rowEnd)` over bands of rows on `threads` threads (this one included).
// Returns false when `cancel` stopped it before every band was done.
template <class Work>
bool forEachBand(int rows, int threads, const std::atomic<bool>* cancel, const Work& work) {
    const int bands = (rows + BAND_ROWS - 1) / BAND_ROWS;
    return parallelFor(
        bands, threads,
        [&](int band) {
            const int begin = band * BAND_ROWS;
            work(begin, std::min(rows, begin + BAND_ROWS));
        },
        cancel);
}

template <class K>
bool distancesWith(const std::vector<const uint8_t*>& refRows, const std::vector<const uint8_t*>& queryRows,
                   int length, cv::Mat& out, int threads, const std::atomic<bool>* cancel) {
    const PackedVectors ref = packVectors(refRows, length, false);
    const PackedVectors query = packVectors(queryRows, length, K::BIASED);
    out.create(ref.count, query.count, CV_32FC1);
    return forEachBand(ref.count, threads, cancel,
                       [&](int begin, int end) { distancesOfBand<K>(ref, query, begin, end, out); });
}

std::vector<const uint8_t*> rowPointers(const cv::Mat& m) {
    std::vector<const uint8_t*> rows(m.rows);
    for (int i = 0; i < m.rows; ++i) rows[i] = m.ptr<uint8_t>(i);
    return rows;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

bool isByteL2KernelSupported(ByteL2Kernel kernel) {
    switch (kernel) {
        case ByteL2Kernel::PORTABLE:
            return true;
#if defined(TESSALY_X86)
        case ByteL2Kernel::AVX2:
            return __builtin_cpu_supports("avx2");
        case ByteL2Kernel::AVX512_VNNI:
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
                   __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vnni");
#endif
        default:
            return false;
    }
}

ByteL2Kernel fastestByteL2Kernel() {
    static const ByteL2Kernel best = isByteL2KernelSupported(ByteL2Kernel::AVX512_VNNI) ? ByteL2Kernel::AVX512_VNNI
                                     : isByteL2KernelSupported(ByteL2Kernel::AVX2)      ? ByteL2Kernel::AVX2
                                                                                        : ByteL2Kernel::PORTABLE;
    return best;
}

int comparisonThreadCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(std::min(cores, 64u));
}

bool byteRowL2Distances(const cv::Mat& reference, const cv::Mat& query, cv::Mat& distances, ByteL2Kernel kernel,
                        int threads, const std::atomic<bool>* cancel) {
    CV_Assert(reference.type() == CV_8UC1 && query.type() == CV_8UC1 && reference.dims == 2 && query.dims == 2);
    CV_Assert(reference.cols == query.cols);
    return byteVectorL2Distances(rowPointers(reference), rowPointers(query), reference.cols, distances, kernel,
                                 threads, cancel);
}

// Picks the kernel; every kernel gives the same bits.
bool byteVectorL2Distances(const std::vector<const uint8_t*>& refRows, const std::vector<const uint8_t*>& queryRows,
                           int length, cv::Mat& out, ByteL2Kernel kernel, int threads,
                           const std::atomic<bool>* cancel) {
    CV_Assert(length >= 1 && length <= MAX_BULK_VECTOR_LENGTH);
    if (!isByteL2KernelSupported(kernel))
        CV_Error(cv::Error::StsNotImplemented, "This processor does not support the requested distance kernel.");
    switch (kernel) {
#if defined(TESSALY_X86)
        case ByteL2Kernel::AVX512_VNNI:
            return distancesWith<VnniKernel>(refRows, queryRows, length, out, threads, cancel);
        case ByteL2Kernel::AVX2:
            return distancesWith<Avx2Kernel>(refRows, queryRows, length, out, threads, cancel);
#endif
        default:
            return distancesWith<PortableKernel>(refRows, queryRows, length, out, threads, cancel);
    }
}

}  // namespace tessaly
