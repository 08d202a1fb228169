#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace tessaly {

// Bulk Euclidean distances between byte vectors: the kernels behind the comparer of the
// histogram kinds, one per instruction set, chosen at run time. Public for tests and benchmarks.
enum class ByteL2Kernel { PORTABLE, AVX2, AVX512_VNNI };

// Whether this processor runs the kernel.
bool isByteL2KernelSupported(ByteL2Kernel kernel);
// The fastest kernel this processor runs.
ByteL2Kernel fastestByteL2Kernel();
// Threads that a bulk comparison spreads over: one per core.
int comparisonThreadCount();
// Longest vector the bulk kernels take; their 32-bit partial sums cannot overflow below it.
constexpr int MAX_BULK_VECTOR_LENGTH = 65536;

// distances(i, j) = sqrt(sum over k of (reference(i, k) - query(j, k))^2), the square root taken
// in double and rounded to float. `reference` and `query` are CV_8UC1 matrices with one vector
// per row and the same number of columns (1 to MAX_BULK_VECTOR_LENGTH); `distances` becomes
// reference.rows x query.rows CV_32F. Returns false, with `distances` incomplete, when
// `cancel` became true before every row was done.
bool byteRowL2Distances(const cv::Mat& reference, const cv::Mat& query, cv::Mat& distances,
                        ByteL2Kernel kernel = fastestByteL2Kernel(), int threads = comparisonThreadCount(),
                        const std::atomic<bool>* cancel = nullptr);

// The dispatch behind byteRowL2Distances, for vectors that sit in other structures: one pointer
// per vector, every vector `length` bytes long.
bool byteVectorL2Distances(const std::vector<const uint8_t*>& reference, const std::vector<const uint8_t*>& query,
                           int length, cv::Mat& distances, ByteL2Kernel kernel, int threads,
                           const std::atomic<bool>* cancel);

}  // namespace tessaly
