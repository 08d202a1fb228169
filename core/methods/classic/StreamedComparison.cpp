#include "methods/classic/StreamedComparison.h"

#include "methods/classic/ByteL2Kernels.h"
#include "util/MemoryBudget.h"
#include "util/WorkBeside.h"
#include "methods/classic/VideoComparer.h"
#include "util/Failure.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

namespace {

// Rows of distances computed at once: large enough to keep every core busy, small next to the
// step table.
int bandRows(int rows, int cols, std::uint64_t bandBytes) {
    const std::uint64_t byBytes = bandBytes / (std::uint64_t(cols) * sizeof(float));
    return static_cast<int>(std::clamp<std::uint64_t>(byBytes, 1, std::uint64_t(rows)));
}

[[noreturn]] void raiseCancelled() { TESSALY_FAIL(cv::Error::StsError, FailureKind::ComparisonCancelled); }

// Distances of reference rows to every query vector, one band of rows at a time, asked for in
// order. With `ahead`, the next band is computed on another thread (where one can be had) while
// this one is read: the alignment that reads the rows runs on one core, the distances keep the
// others busy.
class DistanceBands {
public:
    DistanceBands(const std::vector<const uint8_t*>& reference, const std::vector<const uint8_t*>& query,
                  int length, const std::atomic<bool>* cancel, std::uint64_t bandBytes, bool ahead)
        : reference(reference), query(query), length(length), cancel(cancel),
          rowsPerBand(bandRows(static_cast<int>(reference.size()), static_cast<int>(query.size()), bandBytes)),
          ahead(ahead) {}
    DistanceBands(const DistanceBands&) = delete;
    DistanceBands& operator=(const DistanceBands&) = delete;

    const float* row(int i) {
        if (i < begin || i >= end) advance(i);
        return band.ptr<float>(i - begin);
    }

private:
    int rows() const { return static_cast<int>(reference.size()); }

    void advance(int first) {
        band = next && nextBegin == first ? next->take() : compute(first);
        next.reset();
        begin = first;
        end = std::min(rows(), first + rowsPerBand);
        // Without a thread to spare, the next band is computed here when it is reached.
        if (ahead && end < rows()) {
            nextBegin = end;
            next.emplace([this, first = end] { return compute(first); });
        }
    }

    cv::Mat compute(int first) const {
        const int last = std::min(rows(), first + rowsPerBand);
        const std::vector<const uint8_t*> bandRows(reference.begin() + first, reference.begin() + last);
        cv::Mat distances;
        if (!byteVectorL2Distances(bandRows, query, length, distances, fastestByteL2Kernel(), comparisonThreadCount(),
                                   cancel))
            raiseCancelled();
        return distances;
    }

    const std::vector<const uint8_t*>& reference;
    const std::vector<const uint8_t*>& query;
    const int length;
    const std::atomic<bool>* cancel;
    const int rowsPerBand;
    const bool ahead;
    cv::Mat band;
    int begin = 0, end = 0;
    int nextBegin = -1;
    std::optional<WorkBeside<cv::Mat>> next;  // last: its thread reads the members above
};

}  // namespace

std::uint64_t memoryWithoutMatrix(std::uint64_t rows, std::uint64_t cols) {
    return rows * cols + std::min<std::uint64_t>(rows * cols * sizeof(float), DEFAULT_BAND_BYTES) +
           cols * 3 * sizeof(double);
}

bool alignWithoutMatrix(const KeyFrames& reference, const KeyFrames& query,
                        const NeedlemanWunschSegmentsExtractor& extractor, const std::atomic<bool>* cancel,
                        NeedlemanWunschSegmentsExtractor::Alignment& alignment,
                        const std::function<void()>& aligning, std::uint64_t bandBytes) {
    if (reference.empty() || query.empty()) return false;
    if (reference.front()->getDescriptor()->getType() != query.front()->getDescriptor()->getType()) return false;
    int refLength = 0, queryLength = 0;
    std::vector<const uint8_t*> refRows, queryRows;
    if (!keyFrameByteVectors(reference, refLength, refRows) || !keyFrameByteVectors(query, queryLength, queryRows) ||
        refLength != queryLength)
        return false;
    const int rows = static_cast<int>(refRows.size()), cols = static_cast<int>(queryRows.size());
    requireMemoryToCompare(memoryWithoutMatrix(std::uint64_t(rows), std::uint64_t(cols)), std::uint64_t(rows),
                           std::uint64_t(cols));

    DistanceNormalizer::RunningExtremes extremes;
    {
        DistanceBands first(refRows, queryRows, refLength, cancel, bandBytes, false);
        for (int i = 0; i < rows; ++i) extremes.add(first.row(i), cols);
    }
    const DistanceNormalizer normalize = extremes.normalizer();
    if (aligning) aligning();

    DistanceBands second(refRows, queryRows, refLength, cancel, bandBytes, true);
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
