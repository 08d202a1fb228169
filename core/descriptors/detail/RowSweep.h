#pragma once

// Internal to the core library: the row sweep behind the tile histograms, for the kinds that
// bin their rows their own way (the colour histogram converts and bins in one step).

#include "descriptors/detail/TileHistograms.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

namespace tessaly::detail {

// ---- Row sweep over a regular grid ----
//
// Overlapping tiles share pixels, and a pixel's bins are the same in every tile that holds it.
// The sweep therefore walks the image once, row by row: it bins a row once, then adds the row to
// every tile that covers it. A tile still receives its rows top to bottom and each row left to
// right, and no two tiles share a bin, so every bin sums exactly the same weights in exactly the
// same order as the tile-by-tile sweep, bit for bit.
//
// The histograms of four tile rows sit side by side as the four lanes of one vector per bin, so
// that one vector addition serves a pixel in every tile row of the group at once. A lane whose
// tile row does not cover the image row adds +0.0, which leaves a non-negative sum unchanged,
// bit for bit. Several tile columns are handled in lockstep to give the processor independent
// additions to overlap.

// The row sweep serves histograms of at most 256 bins.
inline constexpr int kSweepMaxBins = 256;
// Tile rows per lane group, and the bytes of one bin's lanes.
inline constexpr int kLanes = 4;
inline constexpr size_t kLaneBytes = kLanes * sizeof(float);
// Bins reserved per tile column in a lane group. Not a power of two: with 256 bins the columns
// would sit exactly 4 KiB apart, and the processor would take their loads and stores of one bin
// for conflicting accesses and wait.
inline constexpr size_t kSweepStride = 264;
inline constexpr size_t kColumnBytes = kSweepStride * kLaneBytes;
// Lane offsets per pixel in a binned row: three channels are padded to four, which vector code
// writes with plain unpacking.
template <int C>
constexpr size_t pixelStride() {
    return C == 3 ? 4 : size_t(C);
}

// A regular grid in the form the sweep walks it.
struct SweepPlan {
    int tileWidth = 0;
    int tileHeight = 0;
    int tilesX = 0;
    int laneGroups = 0;
    std::vector<int> xOrigins;  // per tile column
    std::vector<int> yOrigins;  // per tile row
    int binnedWidth = 0;        // columns [0, binnedWidth) hold every tile

    bool covers(int tileRow, int y) const {
        return tileRow < int(yOrigins.size()) && yOrigins[size_t(tileRow)] <= y &&
               y < yOrigins[size_t(tileRow)] + tileHeight;
    }
};

SweepPlan sweepPlanOf(const TileGrid& grid);

// floor(v * (255 / (w*h)) + 0.5) in double precision for the first `totalBins` values of each
// tile's histogram; tile t's histogram starts at hists[t * stride].
cv::Mat quantiseHistograms(const std::vector<float>& hists, size_t stride, int totalBins, int tileWidth,
                           int tileHeight);

#if CV_SIMD128
using LaneWeights = cv::v_float32x4;
inline LaneWeights loadLaneWeights(const float* weights) { return cv::v_load(weights); }
inline void addLanes(float* sums, const LaneWeights& weights) { cv::v_store(sums, cv::v_load(sums) + weights); }
#else
struct LaneWeights {
    float lane[kLanes];
};
inline LaneWeights loadLaneWeights(const float* weights) {
    LaneWeights w;
    for (int l = 0; l < kLanes; ++l) w.lane[l] = weights[l];
    return w;
}
inline void addLanes(float* sums, const LaneWeights& weights) {
    for (int l = 0; l < kLanes; ++l) sums[l] += weights.lane[l];
}
#endif

// The weights of one image row for the four tile rows of a lane group: lane l of entry k is the
// weight of tile column position k in tile row l, or 0 where that tile row misses the image row.
inline void laneWeights(const float* const* laneRows, int tileWidth, float* table) {
    int k = 0;
#if CV_SIMD128
    for (; k + kLanes <= tileWidth; k += kLanes) {
        cv::v_float32x4 a0 = cv::v_load(laneRows[0] + k), a1 = cv::v_load(laneRows[1] + k);
        cv::v_float32x4 a2 = cv::v_load(laneRows[2] + k), a3 = cv::v_load(laneRows[3] + k);
        cv::v_float32x4 b0, b1, b2, b3;
        cv::v_transpose4x4(a0, a1, a2, a3, b0, b1, b2, b3);
        cv::v_store(table + 4 * k, b0);
        cv::v_store(table + 4 * k + 4, b1);
        cv::v_store(table + 4 * k + 8, b2);
        cv::v_store(table + 4 * k + 12, b3);
    }
#endif
    for (; k < tileWidth; ++k) {
        for (int l = 0; l < kLanes; ++l) table[kLanes * k + l] = laneRows[l][k];
    }
}

// Adds one image row to NC tile columns of a lane group. rowOffsets holds, for each pixel, C byte
// offsets of its bins' lanes (bin * kLaneBytes), pixelStride<C>() apart.
template <int C, int NC>
void addRowToTileColumns(const ushort* rowOffsets, const int* xOrigins, const float* weightTable,
                         uchar* columnHists, int tileWidth) {
    const ushort* px[NC];
    constexpr size_t S = pixelStride<C>();
    for (int cc = 0; cc < NC; ++cc) px[cc] = rowOffsets + size_t(xOrigins[cc]) * S;
    for (int k = 0; k < tileWidth; ++k) {
        // A value, not a pointer: the histogram stores cannot touch it, so it stays in a register.
        const LaneWeights weight = loadLaneWeights(weightTable + size_t(kLanes) * size_t(k));
#pragma GCC unroll 4
        for (int cc = 0; cc < NC; ++cc) {
#pragma GCC unroll 4
            for (int c = 0; c < C; ++c) {
                uchar* lanes = columnHists + size_t(cc) * kColumnBytes + px[cc][size_t(k) * S + c];
                addLanes(reinterpret_cast<float*>(lanes), weight);
            }
        }
    }
}

// Walks the rows that some tile covers; binRow(y, out) writes the C lane offsets of each pixel of
// row y in columns [0, plan.binnedWidth), pixelStride<C>() apart. Returns the tile histograms, tile after tile in grid
// order, kSweepStride floats apart.
template <int C, typename RowBinner>
std::vector<float> sweepRows(const SweepPlan& plan, const cv::Mat& weights, RowBinner&& binRow) {
    const size_t groupFloats = size_t(plan.tilesX) * kSweepStride * kLanes;
    std::vector<float> lanes(size_t(plan.laneGroups) * groupFloats, 0.0f);
    std::vector<ushort> rowOffsets(size_t(plan.binnedWidth) * pixelStride<C>());
    std::vector<float> weightTable(size_t(plan.tileWidth) * kLanes);
    const std::vector<float> noWeights(size_t(plan.tileWidth), 0.0f);

    const int yEnd = plan.yOrigins.back() + plan.tileHeight;
    for (int y = plan.yOrigins.front(); y < yEnd; ++y) {
        bool binned = false;
        for (int g = 0; g < plan.laneGroups; ++g) {
            const float* laneRows[kLanes];
            bool anyCovered = false;
            for (int l = 0; l < kLanes; ++l) {
                const int tileRow = g * kLanes + l;
                const bool covered = plan.covers(tileRow, y);
                laneRows[l] = covered ? weights.ptr<float>(y - plan.yOrigins[size_t(tileRow)]) : noWeights.data();
                anyCovered = anyCovered || covered;
            }
            if (!anyCovered) continue;
            if (!binned) {
                binRow(y, rowOffsets.data());
                binned = true;
            }
            laneWeights(laneRows, plan.tileWidth, weightTable.data());
            uchar* group = reinterpret_cast<uchar*>(lanes.data() + size_t(g) * groupFloats);
            int c0 = 0;
            for (; c0 + 4 <= plan.tilesX; c0 += 4) {
                addRowToTileColumns<C, 4>(rowOffsets.data(), &plan.xOrigins[size_t(c0)], weightTable.data(),
                                          group + size_t(c0) * kColumnBytes, plan.tileWidth);
            }
            for (; c0 < plan.tilesX; ++c0) {
                addRowToTileColumns<C, 1>(rowOffsets.data(), &plan.xOrigins[size_t(c0)], weightTable.data(),
                                          group + size_t(c0) * kColumnBytes, plan.tileWidth);
            }
        }
    }

    const size_t tilesY = plan.yOrigins.size();
    std::vector<float> hists(tilesY * size_t(plan.tilesX) * kSweepStride);
    for (size_t r = 0; r < tilesY; ++r) {
        const float* group = lanes.data() + (r / kLanes) * groupFloats + r % kLanes;
        for (size_t c = 0; c < size_t(plan.tilesX); ++c) {
            float* hist = hists.data() + (r * size_t(plan.tilesX) + c) * kSweepStride;
            for (size_t b = 0; b < kSweepStride; ++b) hist[b] = group[(c * kSweepStride + b) * kLanes];
        }
    }
    return hists;
}


}  // namespace tessaly::detail
