#pragma once

#include "documents/KeyFrames.h"
#include "methods/classic/SegmentsExtractor.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace tessaly {

// The alignment that BruteForceVideoComparer's matrix would give, for keyframes of byte vectors
// (the histogram kinds), without holding the matrix: the distances are computed twice, a band
// of rows at a time, once for their extremes and once row by row into the alignment, which
// keeps one step byte per cell, while the next band is computed on another thread. Cells of
// the path are computed again for the cut. Bit for bit
// the same path and pieces as align() on the whole matrix.
//
// Returns false, touching nothing, when the keyframes are not all byte vectors of one length
// or the lists are empty or of different kinds: the whole-matrix way then applies (and raises
// its errors). Raises "Comparison was cancelled." once `cancel` turns true.
// `aligning` (when given) runs once the extremes are known, before the alignment starts.
// `bandBytes` bounds the distances computed at once (at least one row).
constexpr std::uint64_t DEFAULT_BAND_BYTES = std::uint64_t(64) << 20;
bool alignWithoutMatrix(const KeyFrames& reference, const KeyFrames& query,
                        const NeedlemanWunschSegmentsExtractor& extractor, const std::atomic<bool>* cancel,
                        NeedlemanWunschSegmentsExtractor::Alignment& alignment,
                        const std::function<void()>& aligning = nullptr,
                        std::uint64_t bandBytes = DEFAULT_BAND_BYTES);

// Bytes that alignWithoutMatrix needs for `rows` x `cols` keyframes.
std::uint64_t memoryWithoutMatrix(std::uint64_t rows, std::uint64_t cols);

}  // namespace tessaly
