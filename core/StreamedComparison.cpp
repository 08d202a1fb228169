/*
 * Aligns two keyframe lists without ever holding their whole distance matrix. Distances come from
 * the bulk byte kernel one band of reference rows at a time and are computed twice: a first pass
 * collects the running extremes that the normaliser needs, and a second pass feeds normalised rows
 * to the extractor's row-wise alignment. Single cells that the alignment asks for go through the
 * descriptors' own distance, which matches the bulk values. Lists that are empty, of different
 * kinds or not byte vectors of one length give false instead.
 */
#include "StreamedComparison.h"

#include "ByteL2Kernels.h"
#include "MemoryBudget.h"
#include "VideoComparer.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaly {

namespace {

// Rows of distances computed at once: large enough to keep every core busy, small next to the
// step table.
int bandRows(int rows, int cols, std::uint64_t bandBytes) {
    // For example, 1 MiB of band over 1000 query columns gives 1048576 / 4000 = 262 rows, clamped
    // to at least 1 and at most the reference count.
    const std::uint64_t byBytes = bandBytes / (std::uint64_t(cols) * sizeof(float));
    return static_cast<int>(std::clamp<std::uint64_t>(byBytes, 1, std::uint64_t(rows)));
}

[[noreturn]] void raiseCancelled() { CV_Error(cv::Error::StsError, "Comparison was cancelled."); }

// Distances of reference rows [begin, end) to every query vector, one band at a time.
class DistanceBands {
public:
    DistanceBands(const std::vector<const uint8_t*>& reference, const std::vector<const uint8_t*>& query,
                  int length, const std::atomic<bool>* cancel, std::uint64_t bandBytes)
        : reference(reference), query(query), length(length), cancel(cancel),
          rowsPerBand(bandRows(static_cast<int>(reference.size()), static_cast<int>(query.size()), bandBytes)) {}

    // Row i of the matrix; bands are computed as the rows ask for them.
    const float* row(int i) {
        // Only a row outside the current band triggers a recomputation, starting at that row, so
        // walking rows forward computes each band once.
        if (i < begin || i >= end) compute(i);
        return band.ptr<float>(i - begin);
    }

private:
    void compute(int first) {
        begin = first;
        end = std::min(static_cast<int>(reference.size()), first + rowsPerBand);
        const std::vector<const uint8_t*> rows(reference.begin() + begin, reference.begin() + end);
        // A cancelled computation ends in a cv::Exception rather than a false return.
        if (!byteVectorL2Distances(rows, query, length, band, fastestByteL2Kernel(), comparisonThreadCount(), cancel))
            raiseCancelled();
    }

    const std::vector<const uint8_t*>& reference;
    const std::vector<const uint8_t*>& query;
    const int length;
    const std::atomic<bool>* cancel;
    const int rowsPerBand;
    cv::Mat band;
    int begin = 0, end = 0;
};

}  // namespace

// One byte per cell, plus one band capped at DEFAULT_BAND_BYTES, plus three doubles per query
// column.
std::uint64_t memoryWithoutMatrix(std::uint64_t rows, std::uint64_t cols) {
    return rows * cols + std::min<std::uint64_t>(rows * cols * sizeof(float), DEFAULT_BAND_BYTES) +
           cols * 3 * sizeof(double);
}

bool alignWithoutMatrix(const KeyFrames& reference, const KeyFrames& query,
                        const NeedlemanWunschSegmentsExtractor& extractor, const std::atomic<bool>* cancel,
                        NeedlemanWunschSegmentsExtractor::Alignment& alignment, std::uint64_t bandBytes) {
    if (reference.empty() || query.empty()) return false;
    // Only the first keyframe of each list is checked; the byte-vector test below rejects mixed
    // lengths.
    if (reference.front()->getDescriptor()->getType() != query.front()->getDescriptor()->getType()) return false;
    int refLength = 0, queryLength = 0;
    std::vector<const uint8_t*> refRows, queryRows;
    if (!keyFrameByteVectors(reference, refLength, refRows) || !keyFrameByteVectors(query, queryLength, queryRows) ||
        refLength != queryLength)
        return false;
    const int rows = static_cast<int>(refRows.size()), cols = static_cast<int>(queryRows.size());
    requireMemory(memoryWithoutMatrix(std::uint64_t(rows), std::uint64_t(cols)),
                  "comparing " + std::to_string(rows) + " x " + std::to_string(cols) + " keyframes");

    DistanceNormalizer::RunningExtremes extremes;
    {
        // Scoped so that the first pass's band is freed before the second pass allocates its own.
        DistanceBands first(refRows, queryRows, refLength, cancel, bandBytes);
        for (int i = 0; i < rows; ++i) extremes.add(first.row(i), cols);
    }
    // The normaliser needs the extremes over every distance, which is why every band is computed
    // again below.
    const DistanceNormalizer normalize = extremes.normalizer();

    DistanceBands second(refRows, queryRows, refLength, cancel, bandBytes);
    alignment = extractor.alignRows(
        rows, cols,
        [&](int i, float* buffer) {
            normalize.apply(second.row(i), buffer, cols);
            return static_cast<const float*>(buffer);
        },
        [&](int y, int x) {
            // Equal to the bulk kernel's value, bit for bit, as the comparer guarantees.
            const double d = reference[static_cast<size_t>(y)]->getDescriptor()->distance(
                *query[static_cast<size_t>(x)]->getDescriptor());
            return normalize(static_cast<float>(d));
        });
    return true;
}

}  // namespace tessaly
