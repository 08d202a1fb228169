#pragma once

#include "KeyFrames.h"
#include "SimilarityMatrix.h"

#include <atomic>

namespace tessaly {

class VideoComparer {
public:
    SimilarityMatrix compare(const KeyFrames& reference, const KeyFrames& query);

    // When set, a comparison checks the flag between rows and gives up with a cv::Exception
    // once it is true. The flag must outlive the comparison.
    void setCancelFlag(const std::atomic<bool>* flag) { cancelFlag = flag; }

protected:
    virtual SimilarityMatrix doCompare(const KeyFrames& reference, const KeyFrames& query) = 0;
    void throwIfCancelled() const;

    const std::atomic<bool>* cancelFlag = nullptr;
};

// Compares every reference keyframe with every query keyframe.
//
// Byte vectors of one length (the histogram kinds) are compared in bulk by a SIMD kernel on
// every core; each value equals reference.distance(query) rounded to float, bit for bit. Every
// other kind goes through FrameDescriptor::distance pair by pair, also on every core.
class BruteForceVideoComparer : public VideoComparer {
public:
    BruteForceVideoComparer() = default;

protected:
    SimilarityMatrix doCompare(const KeyFrames& reference, const KeyFrames& query) override;

private:
    SimilarityMatrix compareVectors(const KeyFrames& reference, const KeyFrames& query, int length);
    SimilarityMatrix compareEachPair(const KeyFrames& reference, const KeyFrames& query);
};

// Bulk Euclidean distances between byte vectors, exposed for tests and benchmarks.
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

}  // namespace tessaly
