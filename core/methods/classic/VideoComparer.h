#pragma once

#include "methods/classic/ByteL2Kernels.h"
#include "documents/KeyFrames.h"
#include "methods/classic/SimilarityMatrix.h"

#include <atomic>
#include <cstdint>
#include <vector>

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

// The byte vectors of every keyframe, with their common length, when the bulk kernels can
// compare them: all single rows of 1 to MAX_BULK_VECTOR_LENGTH bytes. False otherwise.
bool keyFrameByteVectors(const KeyFrames& keyFrames, int& length, std::vector<const uint8_t*>& rows);

}  // namespace tessaly
