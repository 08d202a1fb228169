/*
 * Computes Gaussian-weighted histograms of the overlapping tiles of an 8-bit image and packs them,
 * quantised to bytes, into one descriptor row. computeTileGrid places the tiles in row-major order
 * and refuses any tile that would leave the image, and gaussianTileWeights gives each tile
 * position its weight. weightedTileHistograms validates everything up front. It then takes the row
 * sweep when the grid is regular, has at most kSweepMaxBins bins and has one to four channels, and
 * the plain tile-by-tile loop otherwise. Both paths end in quantiseHistograms. binOfSample and
 * chromaticityImage are standalone conversions that the engine itself does not call.
 */
#include "descriptors/detail/TileHistograms.h"
#include "descriptors/detail/RowSweep.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace tessaly::detail {

namespace {

// Tile extent along one axis: floor(length / ((1 - o) * (tiles - 1) + 1)), all in float.
int tileExtent(int length, int tiles, float overlap) {
    // Example: length 100, 3 tiles, overlap 0.5 gives divisor 0.5 * 2 + 1 = 2 and extent 50, so
    // the tiles start at 0, 25 and 50 and the last ends exactly at 100. Overlap 0 gives length /
    // tiles, and overlap 1 gives the whole length.
    float divisor = (1.0f - overlap) * float(tiles - 1);
    divisor = divisor + 1.0f;
    const float quotient = float(length) / divisor;
    return int(std::floor(quotient));
}

// Origin of tile `index` along one axis: index * (1 - o) * extent in float, truncated.
int tileOrigin(int index, int extent, float overlap) {
    // With the example above (extent 50, overlap 0.5), indices 0, 1 and 2 give 0, 25 and 50; the
    // float result is truncated toward zero.
    const float origin = float(index) * (1.0f - overlap) * float(extent);
    return int(origin);
}

}  // namespace

TileGrid computeTileGrid(int width, int height, int tilesX, int tilesY, float overlap) {
    if (tilesX < 1 || tilesY < 1) {
        CV_Error(cv::Error::StsBadArg, "Tile counts must be at least 1.");
    }
    // Written as a negation so that a NaN overlap fails too, since every comparison with NaN is
    // false.
    if (!(overlap >= 0.0f && overlap <= 1.0f)) {
        CV_Error(cv::Error::StsBadArg, "Invalid tile overlap factor value.");
    }
    if (width < 1 || height < 1) {
        CV_Error(cv::Error::StsBadArg, "Cannot cut an empty image into tiles.");
    }
    TileGrid grid;
    grid.tileWidth = tileExtent(width, tilesX, overlap);
    grid.tileHeight = tileExtent(height, tilesY, overlap);
    // The extent reaches 0 when the length is smaller than the divisor, e.g. width 2 with 3 tiles
    // and no overlap gives floor(2 / 3) = 0.
    if (grid.tileWidth < 1 || grid.tileHeight < 1) {
        CV_Error(cv::Error::StsBadArg, "The image is too small for its tile grid: a tile would be empty.");
    }
    grid.tilesX = tilesX;
    grid.tilesY = tilesY;
    // The product is taken in size_t so that large tile counts cannot overflow int.
    grid.origins.reserve(size_t(tilesX) * size_t(tilesY));
    for (int r = 0; r < tilesY; ++r) {
        const int y0 = tileOrigin(r, grid.tileHeight, overlap);
        for (int c = 0; c < tilesX; ++c) {
            const int x0 = tileOrigin(c, grid.tileWidth, overlap);
            // Rounding must never push a tile past the image; refuse rather than read outside.
            if (x0 < 0 || y0 < 0 || x0 + grid.tileWidth > width || y0 + grid.tileHeight > height) {
                CV_Error(cv::Error::StsBadArg, "A tile of the grid reaches outside the image.");
            }
            // Appended row by row, so origins[r * tilesX + c] is tile (r, c); isRegularGrid and
            // sweepPlanOf rely on this layout.
            grid.origins.emplace_back(x0, y0);
        }
    }
    return grid;
}

int binOfSample(int sample, int bins) {
    // Multiplies by bins * 2^-8 instead of dividing. Example: 16 bins, sample 255 gives
    // floor(15.9375) = 15 and sample 128 gives 8, so samples 0..255 land in 0..bins-1.
    const double binWidthInverse = bins * 0.00390625;
    return int(std::floor(sample * binWidthInverse));
}

cv::Mat gaussianTileWeights(int tileWidth, int tileHeight) {
    CV_Assert(tileWidth > 0 && tileHeight > 0);
    // A negative sigma lets OpenCV derive sigma from the kernel size.
    const cv::Mat kx = cv::getGaussianKernel(tileWidth, -1.0, CV_32F);
    const cv::Mat ky = cv::getGaussianKernel(tileHeight, -1.0, CV_32F);
    const float* kxv = kx.ptr<float>();
    const float* kyv = ky.ptr<float>();
    // Dividing by the product of the two middle taps makes the middle element exactly 1; for an
    // even size, index size / 2 is the upper of the two middle taps, which is equal to the lower
    // one.
    const float scale = 1.0f / (kyv[tileHeight / 2] * kxv[tileWidth / 2]);
    cv::Mat weights(tileHeight, tileWidth, CV_32F);
    for (int y = 0; y < tileHeight; ++y) {
        float* row = weights.ptr<float>(y);
        for (int x = 0; x < tileWidth; ++x) {
            const float t = kxv[x] * kyv[y];
            row[x] = t * scale;
        }
    }
    return weights;
}

cv::Mat chromaticityImage(const cv::Mat& image) {
    // Any input other than a 2-D CV_8UC3 image returns an empty matrix instead of raising an
    // error.
    if (image.type() != CV_8UC3 || image.dims != 2) return cv::Mat();
    cv::Mat out(image.size(), CV_8UC3);
    for (int y = 0; y < image.rows; ++y) {
        const uchar* src = image.ptr<uchar>(y);
        uchar* dst = out.ptr<uchar>(y);
        for (int x = 0; x < image.cols; ++x, src += 3, dst += 3) {
            const float c0 = src[0], c1 = src[1], c2 = src[2];
            // Each channel's share of the pixel's sum, scaled to 0..255 and truncated. For
            // example, (10, 30, 60) becomes 25, 76 and 153. A black pixel takes the else branch,
            // which avoids a division by zero.
            const float sum = (c1 + c2) + c0;
            if (sum > 0.0f) {
                dst[0] = uchar(int(double(c0 / sum) * 255.0));
                dst[1] = uchar(int(double(c1 / sum) * 255.0));
                dst[2] = uchar(int(double(c2 / sum) * 255.0));
            } else {
                dst[0] = dst[1] = dst[2] = 0;
            }
        }
    }
    return out;
}

// floor(v * (255 / (w*h)) + 0.5) in double precision for the first `totalBins` values of each
// tile's histogram; tile t's histogram starts at hists[t * stride].
cv::Mat quantiseHistograms(const std::vector<float>& hists, size_t stride, int totalBins, int tileWidth,
                           int tileHeight) {
    // The tile area is formed in 64 bits before the division. Example: on a 50 x 50 tile, a bin
    // weight of 1250 gives 1250 * 255 / 2500 = 127.5, which rounds to 128.
    const double byteScale = 255.0 / double(std::int64_t(tileWidth) * std::int64_t(tileHeight));
    // The stride can exceed totalBins, as with kSweepStride, so only the first totalBins values of
    // each tile's block are read.
    const size_t tileCount = hists.size() / stride;
    cv::Mat descriptor(1, int(tileCount) * totalBins, CV_8U);
    uchar* out = descriptor.ptr<uchar>();
    for (size_t t = 0; t < tileCount; ++t) {
        const float* hist = &hists[t * stride];
        for (int b = 0; b < totalBins; ++b) {
            *out++ = uchar(std::floor(double(hist[b]) * byteScale + 0.5));
        }
    }
    return descriptor;
}

namespace {

void requireValidHistogramInput(const cv::Mat& image, const TileGrid& grid, const cv::Mat& weights,
                                const std::vector<ChannelBinTable>& channels, int totalBins) {
    const int channelCount = int(channels.size());
    if (channelCount < 1 || image.dims != 2 || image.depth() != CV_8U || image.channels() != channelCount) {
        CV_Error(cv::Error::StsBadArg, "The image does not match the channels of the histogram.");
    }
    if (totalBins < 1) {
        CV_Error(cv::Error::StsBadArg, "Invalid histogram bins count.");
    }
    for (const ChannelBinTable& table : channels) {
        // Each table entry is used directly as an index into a tile's histogram, so every entry is
        // range-checked here once and neither sweep needs bounds checks.
        for (int bin : table) {
            if (bin < 0 || bin >= totalBins) {
                CV_Error(cv::Error::StsBadArg, "A sample's bin lies outside the histogram.");
            }
        }
    }
    const int w = grid.tileWidth;
    const int h = grid.tileHeight;
    if (w < 1 || h < 1 || weights.type() != CV_32F || weights.rows != h || weights.cols != w) {
        CV_Error(cv::Error::StsBadArg, "The weights do not match the tile size.");
    }
    // A hand-assembled grid never passed through computeTileGrid, so its origins are checked
    // against the image again here.
    for (const cv::Point& o : grid.origins) {
        if (o.x < 0 || o.y < 0 || o.x + w > image.cols || o.y + h > image.rows) {
            CV_Error(cv::Error::StsBadArg, "A tile of the grid reaches outside the image.");
        }
    }
}

// The plain sweep: tile after tile, pixel after pixel. Serves the cases the row sweep does not
// cover (more than 256 bins or 4 channels, grids assembled by hand).
cv::Mat tileByTileHistograms(const cv::Mat& image, const TileGrid& grid, const cv::Mat& weights,
                             const std::vector<ChannelBinTable>& channels, int totalBins) {
    const size_t channelCount = channels.size();
    // One contiguous block of totalBins floats per tile, in origin order; hist moves to the next
    // block after each tile.
    std::vector<float> hists(grid.origins.size() * size_t(totalBins), 0.0f);
    float* hist = hists.data();
    for (const cv::Point& o : grid.origins) {
        for (int i = 0; i < grid.tileHeight; ++i) {
            // The channels are interleaved, so a tile row starts o.x * channelCount bytes into its
            // image row.
            const uchar* px = image.ptr<uchar>(o.y + i) + size_t(o.x) * channelCount;
            const float* wrow = weights.ptr<float>(i);
            for (int k = 0; k < grid.tileWidth; ++k) {
                // Every channel sample of a pixel adds that pixel's weight to the bin its table
                // names, so each pixel contributes once per channel.
                for (size_t c = 0; c < channelCount; ++c, ++px) hist[channels[c][*px]] += wrow[k];
            }
        }
        hist += totalBins;
    }
    return quantiseHistograms(hists, size_t(totalBins), totalBins, grid.tileWidth, grid.tileHeight);
}

// Regular means every tile in row r shares the y of that row's first tile, and every tile in
// column c shares the x of tile (0, c). A hand-assembled grid with tilesX or tilesY 0 fails at
// once.
bool isRegularGrid(const TileGrid& grid) {
    if (grid.tilesX < 1 || grid.tilesY < 1) return false;
    if (grid.origins.size() != size_t(grid.tilesX) * size_t(grid.tilesY)) return false;
    for (int r = 0; r < grid.tilesY; ++r) {
        for (int c = 0; c < grid.tilesX; ++c) {
            const cv::Point& o = grid.origins[size_t(r) * size_t(grid.tilesX) + size_t(c)];
            if (o.x != grid.origins[size_t(c)].x || o.y != grid.origins[size_t(r) * size_t(grid.tilesX)].y) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// Reads the x origins from the first row and the y origins from the first column, so the plan
// matches the grid only when isRegularGrid holds. laneGroups is tilesY / kLanes rounded up, and
// binnedWidth is the right edge of the rightmost tile.
SweepPlan sweepPlanOf(const TileGrid& grid) {
    SweepPlan plan;
    plan.tileWidth = grid.tileWidth;
    plan.tileHeight = grid.tileHeight;
    plan.tilesX = grid.tilesX;
    plan.laneGroups = (grid.tilesY + kLanes - 1) / kLanes;
    for (int c = 0; c < grid.tilesX; ++c) {
        plan.xOrigins.push_back(grid.origins[size_t(c)].x);
        plan.binnedWidth = std::max(plan.binnedWidth, plan.xOrigins.back() + grid.tileWidth);
    }
    for (int r = 0; r < grid.tilesY; ++r) plan.yOrigins.push_back(grid.origins[size_t(r) * size_t(grid.tilesX)].y);
    return plan;
}

namespace {

// Lane offsets of an 8-bit image row's samples through per-channel bin tables.
template <int C>
struct TableRowBinner {
    // Holds only a reference to the image, so the binner must not outlive the call that builds it.
    const cv::Mat& image;
    int width;
    std::array<std::array<ushort, 256>, C> tables;

    TableRowBinner(const cv::Mat& image, int width, const std::vector<ChannelBinTable>& channels)
        : image(image), width(width) {
        for (int c = 0; c < C; ++c) {
            // Each entry holds the bin already multiplied by kLaneBytes, the form sweepRows
            // expects, narrowed to ushort.
            for (int v = 0; v < 256; ++v) tables[size_t(c)][size_t(v)] = ushort(channels[size_t(c)][size_t(v)] * kLaneBytes);
        }
    }

    void operator()(int y, ushort* out) const {
        const uchar* src = image.ptr<uchar>(y);
        // The output advances by pixelStride<C>() per pixel, and only its first C slots are
        // written.
        constexpr size_t S = pixelStride<C>();
        for (int x = 0; x < width; ++x, src += C, out += S) {
#pragma GCC unroll 4
            for (int c = 0; c < C; ++c) out[c] = tables[size_t(c)][src[c]];
        }
    }
};

template <int C>
cv::Mat sweptHistograms(const cv::Mat& image, const TileGrid& grid, const cv::Mat& weights,
                        const std::vector<ChannelBinTable>& channels, int totalBins) {
    const SweepPlan plan = sweepPlanOf(grid);
    // Only the first binnedWidth columns of each row are binned, because no tile reaches beyond
    // them.
    const std::vector<float> hists = sweepRows<C>(plan, weights, TableRowBinner<C>(image, plan.binnedWidth, channels));
    return quantiseHistograms(hists, kSweepStride, totalBins, grid.tileWidth, grid.tileHeight);
}

}  // namespace

// Validation runs before either path, so both sweeps may index tables and read pixels without
// checks.
cv::Mat weightedTileHistograms(const cv::Mat& image, const TileGrid& grid, const cv::Mat& weights,
                               const std::vector<ChannelBinTable>& channels, int totalBins) {
    requireValidHistogramInput(image, grid, weights, channels, totalBins);
    if (totalBins <= kSweepMaxBins && isRegularGrid(grid)) {
        switch (channels.size()) {
        case 1: return sweptHistograms<1>(image, grid, weights, channels, totalBins);
        case 2: return sweptHistograms<2>(image, grid, weights, channels, totalBins);
        case 3: return sweptHistograms<3>(image, grid, weights, channels, totalBins);
        case 4: return sweptHistograms<4>(image, grid, weights, channels, totalBins);
        default: break;
        }
    }
    return tileByTileHistograms(image, grid, weights, channels, totalBins);
}

}  // namespace tessaly::detail
