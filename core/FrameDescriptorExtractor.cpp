#include "FrameDescriptorExtractor.h"

#include "RobustHashDescriptor.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tessaly {

FrameDescriptorExtractor::~FrameDescriptorExtractor() = default;

// ---- Registry ----

namespace {

// The registry is consulted by data document readers that may run on several threads, so the
// map, its filled flag and the lazy filling all sit behind one lock.
struct Registry {
    std::mutex mutex;
    std::map<int, cv::Ptr<FrameDescriptorExtractor>> extractors;
    bool filled = false;

    void put(int type, cv::Ptr<FrameDescriptorExtractor> extractor) {
        extractors[type] = std::move(extractor);
        filled = true;
    }
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// The one list of the kinds every program gets unless it registers its own first.
// Caller holds the registry lock.
void putDefaultExtractors(Registry& r) {
    r.put(FrameDescriptor::COLHIST, cv::makePtr<ColHistFrameDescriptorExtractor>());
    r.put(FrameDescriptor::GRADHIST, cv::makePtr<GradHistFrameDescriptorExtractor>());
    r.put(FrameDescriptor::GRADRGHIST, cv::makePtr<GradRGHistFrameDescriptorExtractor>());
    r.put(FrameDescriptor::QUICKHIST, cv::makePtr<QuickHistogramFrameDescriptorExtractor>());
    r.put(FrameDescriptor::SURF, cv::makePtr<SurfFrameDescriptorExtractor>());
    r.put(FrameDescriptor::ROBUSTHASH, cv::makePtr<RobustHashExtractor>());
}

}  // namespace

void FrameDescriptorExtractor::registerExtractor(int type, cv::Ptr<FrameDescriptorExtractor> extractor) {
    CV_Assert(extractor != NULL);
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.put(type, std::move(extractor));
}

cv::Ptr<FrameDescriptorExtractor> FrameDescriptorExtractor::getExtractor(int type) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.filled) putDefaultExtractors(r);
    const auto found = r.extractors.find(type);
    if (found == r.extractors.end()) {
        CV_Error(cv::Error::StsObjectNotFound,
                 "No descriptor extractor is assigned to handle the requested descriptor type.");
    }
    return found->second;
}

void FrameDescriptorExtractor::registerDefaultExtractors() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    putDefaultExtractors(r);
}

// ---- Shared routines of the histogram kinds ----

namespace {

// Tile extent along one axis: floor(length / ((1 - o) * (tiles - 1) + 1)), all in float.
int tileExtent(int length, int tiles, float overlap) {
    float divisor = (1.0f - overlap) * float(tiles - 1);
    divisor = divisor + 1.0f;
    const float quotient = float(length) / divisor;
    return int(std::floor(quotient));
}

// Origin of tile `index` along one axis: index * (1 - o) * extent in float, truncated.
int tileOrigin(int index, int extent, float overlap) {
    const float origin = float(index) * (1.0f - overlap) * float(extent);
    return int(origin);
}

}  // namespace

TileGrid computeTileGrid(int width, int height, int tilesX, int tilesY, float overlap) {
    if (tilesX < 1 || tilesY < 1) {
        CV_Error(cv::Error::StsBadArg, "Tile counts must be at least 1.");
    }
    if (!(overlap >= 0.0f && overlap <= 1.0f)) {
        CV_Error(cv::Error::StsBadArg, "Invalid tile overlap factor value.");
    }
    if (width < 1 || height < 1) {
        CV_Error(cv::Error::StsBadArg, "Cannot cut an empty image into tiles.");
    }
    TileGrid grid;
    grid.tileWidth = tileExtent(width, tilesX, overlap);
    grid.tileHeight = tileExtent(height, tilesY, overlap);
    if (grid.tileWidth < 1 || grid.tileHeight < 1) {
        CV_Error(cv::Error::StsBadArg, "The image is too small for its tile grid: a tile would be empty.");
    }
    grid.tilesX = tilesX;
    grid.tilesY = tilesY;
    grid.origins.reserve(size_t(tilesX) * size_t(tilesY));
    for (int r = 0; r < tilesY; ++r) {
        const int y0 = tileOrigin(r, grid.tileHeight, overlap);
        for (int c = 0; c < tilesX; ++c) {
            const int x0 = tileOrigin(c, grid.tileWidth, overlap);
            // Rounding must never push a tile past the image; refuse rather than read outside.
            if (x0 < 0 || y0 < 0 || x0 + grid.tileWidth > width || y0 + grid.tileHeight > height) {
                CV_Error(cv::Error::StsBadArg, "A tile of the grid reaches outside the image.");
            }
            grid.origins.emplace_back(x0, y0);
        }
    }
    return grid;
}

int binOfSample(int sample, int bins) {
    const double binWidthInverse = bins * 0.00390625;
    return int(std::floor(sample * binWidthInverse));
}

cv::Mat gaussianTileWeights(int tileWidth, int tileHeight) {
    CV_Assert(tileWidth > 0 && tileHeight > 0);
    const cv::Mat kx = cv::getGaussianKernel(tileWidth, -1.0, CV_32F);
    const cv::Mat ky = cv::getGaussianKernel(tileHeight, -1.0, CV_32F);
    const float* kxv = kx.ptr<float>();
    const float* kyv = ky.ptr<float>();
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
    if (image.type() != CV_8UC3 || image.dims != 2) return cv::Mat();
    cv::Mat out(image.size(), CV_8UC3);
    for (int y = 0; y < image.rows; ++y) {
        const uchar* src = image.ptr<uchar>(y);
        uchar* dst = out.ptr<uchar>(y);
        for (int x = 0; x < image.cols; ++x, src += 3, dst += 3) {
            const float c0 = src[0], c1 = src[1], c2 = src[2];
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
    for (const cv::Point& o : grid.origins) {
        if (o.x < 0 || o.y < 0 || o.x + w > image.cols || o.y + h > image.rows) {
            CV_Error(cv::Error::StsBadArg, "A tile of the grid reaches outside the image.");
        }
    }
}

// floor(v * (255 / (w*h)) + 0.5) in double precision for the first `totalBins` values of each
// tile's histogram; tile t's histogram starts at hists[t * stride].
cv::Mat quantiseHistograms(const std::vector<float>& hists, size_t stride, int totalBins, int tileWidth,
                           int tileHeight) {
    const double byteScale = 255.0 / double(std::int64_t(tileWidth) * std::int64_t(tileHeight));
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

// The plain sweep: tile after tile, pixel after pixel. Serves the cases the row sweep below does
// not cover (more than 256 bins or 4 channels, grids assembled by hand).
cv::Mat tileByTileHistograms(const cv::Mat& image, const TileGrid& grid, const cv::Mat& weights,
                             const std::vector<ChannelBinTable>& channels, int totalBins) {
    const size_t channelCount = channels.size();
    std::vector<float> hists(grid.origins.size() * size_t(totalBins), 0.0f);
    float* hist = hists.data();
    for (const cv::Point& o : grid.origins) {
        for (int i = 0; i < grid.tileHeight; ++i) {
            const uchar* px = image.ptr<uchar>(o.y + i) + size_t(o.x) * channelCount;
            const float* wrow = weights.ptr<float>(i);
            for (int k = 0; k < grid.tileWidth; ++k) {
                for (size_t c = 0; c < channelCount; ++c, ++px) hist[channels[c][*px]] += wrow[k];
            }
        }
        hist += totalBins;
    }
    return quantiseHistograms(hists, size_t(totalBins), totalBins, grid.tileWidth, grid.tileHeight);
}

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
constexpr int kSweepMaxBins = 256;
// Tile rows per lane group, and the bytes of one bin's lanes.
constexpr int kLanes = 4;
constexpr size_t kLaneBytes = kLanes * sizeof(float);
// Bins reserved per tile column in a lane group. Not a power of two: with 256 bins the columns
// would sit exactly 4 KiB apart, and the processor would take their loads and stores of one bin
// for conflicting accesses and wait.
constexpr size_t kSweepStride = 264;
constexpr size_t kColumnBytes = kSweepStride * kLaneBytes;
// Lane offsets per pixel in a binned row: three channels are padded to four, which vector code
// writes with plain unpacking.
template <int C>
constexpr size_t pixelStride() {
    return C == 3 ? 4 : size_t(C);
}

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
void laneWeights(const float* const* laneRows, int tileWidth, float* table) {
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

// Lane offsets of an 8-bit image row's samples through per-channel bin tables.
template <int C>
struct TableRowBinner {
    const cv::Mat& image;
    int width;
    std::array<std::array<ushort, 256>, C> tables;

    TableRowBinner(const cv::Mat& image, int width, const std::vector<ChannelBinTable>& channels)
        : image(image), width(width) {
        for (int c = 0; c < C; ++c) {
            for (int v = 0; v < 256; ++v) tables[size_t(c)][size_t(v)] = ushort(channels[size_t(c)][size_t(v)] * kLaneBytes);
        }
    }

    void operator()(int y, ushort* out) const {
        const uchar* src = image.ptr<uchar>(y);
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
    const std::vector<float> hists = sweepRows<C>(plan, weights, TableRowBinner<C>(image, plan.binnedWidth, channels));
    return quantiseHistograms(hists, kSweepStride, totalBins, grid.tileWidth, grid.tileHeight);
}

}  // namespace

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

// ---- Colour histogram ----

namespace {

// The three channels of the opponent space, as integers (see opponentImage).
inline void opponentOf(int c0, int c1, int c2, int& o0, int& o1, int& o2) {
    o0 = (c0 + c1 + c2) / 3;
    o1 = (c1 + c2 - 2 * c0 + 510) >> 2;
    o2 = (c0 + c2 - 2 * c1 + 510) >> 2;
}

// Bin counts and first bins of the three channels of a colour histogram, each count at most 256.
struct ColourBins {
    int count[3];
    int first[3];
};

#if defined(__x86_64__) || defined(__i386__)
#define TESSALY_OPPONENT_SSSE3 1

// Byte shuffles that gather channel `ch` of 16 interleaved pixels from the three 16-byte blocks
// that hold them: mask[ch][block][j] picks byte 3j + ch if it lies in that block, else zero.
struct DeinterleaveMasks {
    alignas(16) uchar mask[3][3][16];

    DeinterleaveMasks() {
        for (int ch = 0; ch < 3; ++ch) {
            for (int block = 0; block < 3; ++block) {
                for (int j = 0; j < 16; ++j) {
                    const int byte = 3 * j + ch;
                    mask[ch][block][j] = byte / 16 == block ? uchar(byte % 16) : uchar(0x80);
                }
            }
        }
    }
};

// Lane offsets of 16 pixels at a time with SSSE3: the same integer formulas as opponentOf and
// the same bins as binOfSample, floor(v * n / 256) = (v * n) >> 8 with v * n below 2^16.
__attribute__((target("ssse3"))) void opponentLaneOffsetsSsse3(const uchar* src, int pixels, ushort* out,
                                                                const ColourBins& bins) {
    static const DeinterleaveMasks masks;
    __m128i shuffle[3][3];
    for (int ch = 0; ch < 3; ++ch) {
        for (int block = 0; block < 3; ++block) {
            shuffle[ch][block] = _mm_load_si128(reinterpret_cast<const __m128i*>(masks.mask[ch][block]));
        }
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i offset = _mm_set1_epi16(510);
    const __m128i third = _mm_set1_epi16(short(0xAAAB));
    __m128i count[3], first[3];
    for (int ch = 0; ch < 3; ++ch) {
        count[ch] = _mm_set1_epi16(short(bins.count[ch]));
        first[ch] = _mm_set1_epi16(short(bins.first[ch]));
    }
    for (int x = 0; x + 16 <= pixels; x += 16, src += 48, out += 64) {
        // The frame is read once, straight from memory: ask for it a few blocks ahead.
        _mm_prefetch(reinterpret_cast<const char*>(src) + 384, _MM_HINT_T0);
        const __m128i block0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i block1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
        const __m128i block2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
        __m128i channel[3];
        for (int ch = 0; ch < 3; ++ch) {
            channel[ch] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(block0, shuffle[ch][0]),
                                                    _mm_shuffle_epi8(block1, shuffle[ch][1])),
                                       _mm_shuffle_epi8(block2, shuffle[ch][2]));
        }
        for (int half = 0; half < 2; ++half) {
            const auto widen = [&](__m128i v) { return half == 0 ? _mm_unpacklo_epi8(v, zero) : _mm_unpackhi_epi8(v, zero); };
            const __m128i b = widen(channel[0]), g = widen(channel[1]), r = widen(channel[2]);
            __m128i o[3];
            o[0] = _mm_srli_epi16(_mm_mulhi_epu16(_mm_add_epi16(_mm_add_epi16(b, g), r), third), 1);
            o[1] = _mm_srli_epi16(_mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(g, r), offset), _mm_add_epi16(b, b)), 2);
            o[2] = _mm_srli_epi16(_mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(b, r), offset), _mm_add_epi16(g, g)), 2);
            for (int ch = 0; ch < 3; ++ch) {
                const __m128i bin = _mm_add_epi16(first[ch], _mm_srli_epi16(_mm_mullo_epi16(o[ch], count[ch]), 8));
                o[ch] = _mm_slli_epi16(bin, 4);
            }
            const __m128i low01 = _mm_unpacklo_epi16(o[0], o[1]), high01 = _mm_unpackhi_epi16(o[0], o[1]);
            const __m128i low2 = _mm_unpacklo_epi16(o[2], zero), high2 = _mm_unpackhi_epi16(o[2], zero);
            __m128i* dst = reinterpret_cast<__m128i*>(out + 32 * half);
            _mm_storeu_si128(dst, _mm_unpacklo_epi32(low01, low2));
            _mm_storeu_si128(dst + 1, _mm_unpackhi_epi32(low01, low2));
            _mm_storeu_si128(dst + 2, _mm_unpacklo_epi32(high01, high2));
            _mm_storeu_si128(dst + 3, _mm_unpackhi_epi32(high01, high2));
        }
    }
}
static_assert(kLaneBytes == 16, "the vector path shifts bins left by 4");
#endif

// Converts a row of the frame to the opponent space and bins it in one step, so that the
// opponent image is never stored. Without SSSE3 (or for the last pixels of a row), each opponent
// channel, a function of one integer sum of the frame's channels, is looked up in a table
// indexed by that sum.
struct OpponentRowBinner {
    const cv::Mat& frame;
    int width;
    ColourBins bins;
    bool vectorised = false;
    std::array<ushort, 3 * 255 + 1> intensity;         // by c0 + c1 + c2
    std::array<ushort, 4 * 255 + 1> yellowBlue;        // by c1 + c2 - 2 c0 + 510
    std::array<ushort, 4 * 255 + 1> magentaGreen;      // by c0 + c2 - 2 c1 + 510

    OpponentRowBinner(const cv::Mat& frame, int width, const ColourBins& bins)
        : frame(frame), width(width), bins(bins) {
#ifdef TESSALY_OPPONENT_SSSE3
        vectorised = __builtin_cpu_supports("ssse3");
#endif
        for (size_t sum = 0; sum < intensity.size(); ++sum) intensity[sum] = laneOffset(int(sum / 3), 0);
        for (size_t sum = 0; sum < yellowBlue.size(); ++sum) {
            yellowBlue[sum] = laneOffset(int(sum >> 2), 1);
            magentaGreen[sum] = laneOffset(int(sum >> 2), 2);
        }
    }

    ushort laneOffset(int value, int channel) const {
        return ushort((bins.first[channel] + binOfSample(value, bins.count[channel])) * int(kLaneBytes));
    }

    void operator()(int y, ushort* out) const {
        const uchar* src = frame.ptr<uchar>(y);
        int x = 0;
#ifdef TESSALY_OPPONENT_SSSE3
        if (vectorised) {
            x = width / 16 * 16;
            opponentLaneOffsetsSsse3(src, x, out, bins);
            src += 3 * x;
            out += 4 * x;
        }
#endif
        // Pointer-sized arithmetic, so that no index needs widening; the two differences may be
        // negative down to -510, hence the table pointers moved to the entry for 0.
        const ushort* yellowBlueAtZero = yellowBlue.data() + 510;
        const ushort* magentaGreenAtZero = magentaGreen.data() + 510;
        for (; x < width; ++x, src += 3, out += 4) {
            const std::ptrdiff_t c0 = src[0], c1 = src[1], c2 = src[2];
            const std::ptrdiff_t greenRed = c1 + c2;
            const std::ptrdiff_t sum = greenRed + c0;
            out[0] = intensity[size_t(sum)];
            out[1] = yellowBlueAtZero[greenRed - 2 * c0];  // c1 + c2 - 2 c0
            out[2] = magentaGreenAtZero[sum - 3 * c1];     // c0 + c2 - 2 c1
        }
    }
};

}  // namespace

ColHistFrameDescriptorExtractor::ColHistFrameDescriptor::ColHistFrameDescriptor(cv::Mat data)
    : VectorFrameDescriptor(FrameDescriptor::COLHIST, data) {}

ColHistFrameDescriptorExtractor::ColHistFrameDescriptorExtractor() {
    setDefaultParameters();
}

void ColHistFrameDescriptorExtractor::setDefaultParameters() {
    colorSpace = OPPONENT;
    tilesX = 4;
    tilesY = 4;
    tileOverlap = 0.5f;
    channelBins[0] = 32;
    channelBins[1] = 16;
    channelBins[2] = 16;
}

int ColHistFrameDescriptorExtractor::getType() const {
    return FrameDescriptor::COLHIST;
}

cv::Ptr<FrameDescriptor> ColHistFrameDescriptorExtractor::createDescriptor() const {
    const int length = tilesX * tilesY * (channelBins[0] + channelBins[1] + channelBins[2]);
    return cv::makePtr<ColHistFrameDescriptor>(cv::Mat::zeros(1, length, CV_8U));
}

cv::Mat ColHistFrameDescriptorExtractor::opponentImage(const cv::Mat& frame) {
    if (frame.type() != CV_8UC3 || frame.dims != 2) return cv::Mat();
    cv::Mat out(frame.size(), CV_8UC3);
    for (int y = 0; y < frame.rows; ++y) {
        const uchar* src = frame.ptr<uchar>(y);
        uchar* dst = out.ptr<uchar>(y);
        for (int x = 0; x < frame.cols; ++x, src += 3, dst += 3) {
            int o0, o1, o2;
            opponentOf(src[0], src[1], src[2], o0, o1, o2);
            dst[0] = uchar(o0);
            dst[1] = uchar(o1);
            dst[2] = uchar(o2);
        }
    }
    return out;
}

cv::Ptr<FrameDescriptor> ColHistFrameDescriptorExtractor::extract(const cv::Mat& frame) const {
    if (frame.empty()) {
        CV_Error(cv::Error::StsBadArg, "Cannot describe an empty frame.");
    }
    if (frame.type() != CV_8UC3 || frame.dims != 2) {
        CV_Error(cv::Error::StsBadArg, "The frame must have three 8-bit channels.");
    }
    if (colorSpace != OPPONENT && colorSpace != DIRECT && colorSpace != CHROMATICITY) {
        CV_Error(cv::Error::StsBadArg, "Unknown colour space code.");
    }
    if (channelBins[0] < 1 || channelBins[1] < 1 || channelBins[2] < 1) {
        CV_Error(cv::Error::StsBadArg, "Invalid histogram bins count.");
    }
    const TileGrid grid = computeTileGrid(frame.cols, frame.rows, tilesX, tilesY, tileOverlap);
    const cv::Mat weights = gaussianTileWeights(grid.tileWidth, grid.tileHeight);
    std::vector<ChannelBinTable> channels(3);
    std::int64_t totalBins = 0;
    for (int c = 0; c < 3; ++c) {
        for (int sample = 0; sample < 256; ++sample) {
            channels[size_t(c)][size_t(sample)] = int(totalBins) + binOfSample(sample, channelBins[c]);
        }
        totalBins += channelBins[c];
    }
    if (totalBins > std::numeric_limits<int>::max() / (std::int64_t(tilesX) * tilesY)) {
        CV_Error(cv::Error::StsBadArg, "Invalid histogram bins count.");
    }

    cv::Mat vector;
    if (colorSpace == OPPONENT && totalBins <= kSweepMaxBins) {
        // The common case, on every keyframe: convert and bin row by row inside the sweep.
        const SweepPlan plan = sweepPlanOf(grid);
        const ColourBins bins{{channelBins[0], channelBins[1], channelBins[2]},
                              {0, channelBins[0], channelBins[0] + channelBins[1]}};
        const std::vector<float> hists = sweepRows<3>(plan, weights, OpponentRowBinner(frame, plan.binnedWidth, bins));
        vector = quantiseHistograms(hists, kSweepStride, int(totalBins), grid.tileWidth, grid.tileHeight);
    } else {
        const cv::Mat converted = colorSpace == OPPONENT ? opponentImage(frame)
                                  : colorSpace == DIRECT ? frame
                                                         : chromaticityImage(frame);
        vector = weightedTileHistograms(converted, grid, weights, channels, int(totalBins));
    }
    return cv::makePtr<ColHistFrameDescriptor>(vector);
}

}  // namespace tessaly
