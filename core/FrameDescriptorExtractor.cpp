#include "FrameDescriptorExtractor.h"

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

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
// right, and no two tiles share a histogram, so every bin sums exactly the same weights in
// exactly the same order as the tile-by-tile sweep, bit for bit. Handling several tiles in
// lockstep only hands the processor independent additions to overlap.

// Floats reserved per tile histogram in the row sweep, so that a tile's histogram sits at a
// fixed offset from its neighbour's.
constexpr size_t kSweepStride = 256;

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

// Adds one image row to NR x NC tiles: NR tile rows (each with its own weight row) by NC tile
// columns (each with its own start in the binned row). C bins per pixel, interleaved.
template <int C, int NR, int NC>
void addRowToTiles(const uchar* rowBins, const int* xOrigins, const float* const* weightRows,
                   float* const* histRows, int tileWidth) {
    const uchar* px[NC];
    for (int cc = 0; cc < NC; ++cc) px[cc] = rowBins + size_t(xOrigins[cc]) * C;
    const float* wr[NR];
    float* hr[NR];
    for (int rr = 0; rr < NR; ++rr) {
        wr[rr] = weightRows[rr];
        hr[rr] = histRows[rr];
    }
    for (int k = 0; k < tileWidth; ++k) {
        float weight[NR];
#pragma GCC unroll 4
        for (int rr = 0; rr < NR; ++rr) weight[rr] = wr[rr][k];
#pragma GCC unroll 4
        for (int cc = 0; cc < NC; ++cc) {
#pragma GCC unroll 4
            for (int c = 0; c < C; ++c) {
                const size_t bin = size_t(cc) * kSweepStride + px[cc][size_t(k) * C + c];
#pragma GCC unroll 4
                for (int rr = 0; rr < NR; ++rr) hr[rr][bin] += weight[rr];
            }
        }
    }
}

// A regular grid in the form the sweep walks it.
struct SweepPlan {
    int tileWidth = 0;
    int tileHeight = 0;
    int tilesX = 0;
    std::vector<int> xOrigins;  // per tile column
    std::vector<int> yOrigins;  // per tile row
    int binnedWidth = 0;        // columns [0, binnedWidth) hold every tile
};

SweepPlan sweepPlanOf(const TileGrid& grid) {
    SweepPlan plan;
    plan.tileWidth = grid.tileWidth;
    plan.tileHeight = grid.tileHeight;
    plan.tilesX = grid.tilesX;
    for (int c = 0; c < grid.tilesX; ++c) {
        plan.xOrigins.push_back(grid.origins[size_t(c)].x);
        plan.binnedWidth = std::max(plan.binnedWidth, plan.xOrigins.back() + grid.tileWidth);
    }
    for (int r = 0; r < grid.tilesY; ++r) plan.yOrigins.push_back(grid.origins[size_t(r) * size_t(grid.tilesX)].y);
    return plan;
}

// Adds one binned image row to tile rows `tileRows` (NR of them) in every tile column.
template <int C, int NR>
void addRowToTileRows(const uchar* rowBins, int y, const SweepPlan& plan, const int* tileRows,
                      const cv::Mat& weights, float* hists) {
    const float* weightRows[NR];
    float* histRows[NR];
    for (int rr = 0; rr < NR; ++rr) {
        weightRows[rr] = weights.ptr<float>(y - plan.yOrigins[size_t(tileRows[rr])]);
        histRows[rr] = hists + size_t(tileRows[rr]) * size_t(plan.tilesX) * kSweepStride;
    }
    int c0 = 0;
    for (; c0 + 4 <= plan.tilesX; c0 += 4) {
        addRowToTiles<C, NR, 4>(rowBins, &plan.xOrigins[size_t(c0)], weightRows, histRows, plan.tileWidth);
        for (int rr = 0; rr < NR; ++rr) histRows[rr] += 4 * kSweepStride;
    }
    for (; c0 < plan.tilesX; ++c0) {
        addRowToTiles<C, NR, 1>(rowBins, &plan.xOrigins[size_t(c0)], weightRows, histRows, plan.tileWidth);
        for (int rr = 0; rr < NR; ++rr) histRows[rr] += kSweepStride;
    }
}

// Walks the rows that some tile covers; binRow(y, out) writes the C bins of each pixel of row y
// in columns [0, plan.binnedWidth). Returns the tile histograms, kSweepStride floats apart.
template <int C, typename RowBinner>
std::vector<float> sweepRows(const SweepPlan& plan, const cv::Mat& weights, RowBinner&& binRow) {
    const size_t tileCount = plan.xOrigins.size() * plan.yOrigins.size();
    std::vector<float> hists(tileCount * kSweepStride, 0.0f);
    std::vector<uchar> rowBins(size_t(plan.binnedWidth) * C);
    std::vector<int> covering;
    const int yEnd = plan.yOrigins.back() + plan.tileHeight;
    for (int y = plan.yOrigins.front(); y < yEnd; ++y) {
        covering.clear();
        for (size_t r = 0; r < plan.yOrigins.size(); ++r) {
            if (plan.yOrigins[r] <= y && y < plan.yOrigins[r] + plan.tileHeight) covering.push_back(int(r));
        }
        if (covering.empty()) continue;
        binRow(y, rowBins.data());
        size_t i = 0;
        for (; i + 2 <= covering.size(); i += 2) {
            addRowToTileRows<C, 2>(rowBins.data(), y, plan, &covering[i], weights, hists.data());
        }
        if (i < covering.size()) {
            addRowToTileRows<C, 1>(rowBins.data(), y, plan, &covering[i], weights, hists.data());
        }
    }
    return hists;
}

// Bins of an 8-bit image row through per-channel tables.
template <int C>
struct TableRowBinner {
    const cv::Mat& image;
    std::array<std::array<uchar, 256>, C> tables;

    TableRowBinner(const cv::Mat& image, const std::vector<ChannelBinTable>& channels) : image(image) {
        for (int c = 0; c < C; ++c) {
            for (int v = 0; v < 256; ++v) tables[size_t(c)][size_t(v)] = uchar(channels[size_t(c)][size_t(v)]);
        }
    }

    void operator()(int y, uchar* out) const {
        const uchar* src = image.ptr<uchar>(y);
        const int width = image.cols;  // the sweep reads only the columns that tiles cover
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < C; ++c) out[size_t(x) * C + size_t(c)] = tables[size_t(c)][src[size_t(x) * C + size_t(c)]];
        }
    }
};

template <int C>
cv::Mat sweptHistograms(const cv::Mat& image, const TileGrid& grid, const cv::Mat& weights,
                        const std::vector<ChannelBinTable>& channels, int totalBins) {
    const SweepPlan plan = sweepPlanOf(grid);
    // Bin only the covered columns: the row buffer holds plan.binnedWidth pixels.
    const cv::Mat covered = image.colRange(0, plan.binnedWidth);
    const TableRowBinner<C> binner(covered, channels);
    const std::vector<float> hists = sweepRows<C>(plan, weights, binner);
    return quantiseHistograms(hists, kSweepStride, totalBins, grid.tileWidth, grid.tileHeight);
}

}  // namespace

cv::Mat weightedTileHistograms(const cv::Mat& image, const TileGrid& grid, const cv::Mat& weights,
                               const std::vector<ChannelBinTable>& channels, int totalBins) {
    requireValidHistogramInput(image, grid, weights, channels, totalBins);
    if (totalBins <= int(kSweepStride) && isRegularGrid(grid)) {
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

// Bin counts and first bins of the three channels of a colour histogram. Every count is at most
// 256, so the bin floor(v * n / 256) of a sample v equals (v * n) >> 8 and v * n fits 16 bits.
struct ColourBins {
    int count[3];
    int first[3];
};

inline uchar binOf(int value, const ColourBins& bins, int channel) {
    return uchar(bins.first[channel] + ((value * bins.count[channel]) >> 8));
}

// The three channels of the opponent space, as integers (see opponentImage).
inline void opponentOf(int c0, int c1, int c2, int& o0, int& o1, int& o2) {
    o0 = (c0 + c1 + c2) / 3;
    o1 = (c1 + c2 - 2 * c0 + 510) >> 2;
    o2 = (c0 + c2 - 2 * c1 + 510) >> 2;
}

#if CV_SIMD128
// 16-bit lanes: the bin of each sample, first bin included.
inline cv::v_uint16x8 binsOfLanes(const cv::v_uint16x8& values, const ColourBins& bins, int channel) {
    const cv::v_uint16x8 count = cv::v_setall_u16(ushort(bins.count[channel]));
    const cv::v_uint16x8 first = cv::v_setall_u16(ushort(bins.first[channel]));
    return first + (cv::v_mul_wrap(values, count) >> 8);
}

// (c0 + c1 + c2) / 3 for sums up to 765: the high half of sum * 0xAAAB, shifted once more.
inline cv::v_uint16x8 thirdOf(const cv::v_uint16x8& sum) {
    return cv::v_mul_hi(sum, cv::v_setall_u16(0xAAAB)) >> 1;
}
#endif

// Bins a row of the frame itself (colour space DIRECT) or of a converted image of its size.
struct DirectRowBinner {
    const cv::Mat& image;
    ColourBins bins;
    int width;

    void operator()(int y, uchar* out) const {
        const uchar* src = image.ptr<uchar>(y);
        int x = 0;
#if CV_SIMD128
        for (; x + 16 <= width; x += 16) {
            cv::v_uint8x16 c0, c1, c2;
            cv::v_load_deinterleave(src + 3 * x, c0, c1, c2);
            cv::v_uint16x8 lo[3], hi[3];
            cv::v_expand(c0, lo[0], hi[0]);
            cv::v_expand(c1, lo[1], hi[1]);
            cv::v_expand(c2, lo[2], hi[2]);
            cv::v_uint8x16 b[3];
            for (int c = 0; c < 3; ++c) b[c] = cv::v_pack(binsOfLanes(lo[c], bins, c), binsOfLanes(hi[c], bins, c));
            cv::v_store_interleave(out + 3 * x, b[0], b[1], b[2]);
        }
#endif
        for (; x < width; ++x) {
            for (int c = 0; c < 3; ++c) out[3 * x + c] = binOf(src[3 * x + c], bins, c);
        }
    }
};

// Converts a row of the frame to the opponent space and bins it in one step, so that the
// opponent image is never stored.
struct OpponentRowBinner {
    const cv::Mat& frame;
    ColourBins bins;
    int width;

    void operator()(int y, uchar* out) const {
        const uchar* src = frame.ptr<uchar>(y);
        int x = 0;
#if CV_SIMD128
        const cv::v_uint16x8 offset = cv::v_setall_u16(510);
        for (; x + 16 <= width; x += 16) {
            cv::v_uint8x16 c0, c1, c2;
            cv::v_load_deinterleave(src + 3 * x, c0, c1, c2);
            cv::v_uint16x8 b0[2], g0[2], r0[2];
            cv::v_expand(c0, b0[0], b0[1]);
            cv::v_expand(c1, g0[0], g0[1]);
            cv::v_expand(c2, r0[0], r0[1]);
            cv::v_uint16x8 o[3][2];
            for (int half = 0; half < 2; ++half) {
                const cv::v_uint16x8 b = b0[half], g = g0[half], r = r0[half];
                o[0][half] = binsOfLanes(thirdOf(b + g + r), bins, 0);
                o[1][half] = binsOfLanes(((g + r + offset) - (b + b)) >> 2, bins, 1);
                o[2][half] = binsOfLanes(((b + r + offset) - (g + g)) >> 2, bins, 2);
            }
            cv::v_store_interleave(out + 3 * x, cv::v_pack(o[0][0], o[0][1]), cv::v_pack(o[1][0], o[1][1]),
                                   cv::v_pack(o[2][0], o[2][1]));
        }
#endif
        for (; x < width; ++x) {
            int o0, o1, o2;
            opponentOf(src[3 * x], src[3 * x + 1], src[3 * x + 2], o0, o1, o2);
            out[3 * x] = binOf(o0, bins, 0);
            out[3 * x + 1] = binOf(o1, bins, 1);
            out[3 * x + 2] = binOf(o2, bins, 2);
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
    const std::int64_t totalBins = std::int64_t(channelBins[0]) + channelBins[1] + channelBins[2];

    cv::Mat vector;
    if (totalBins <= std::int64_t(kSweepStride)) {
        const ColourBins bins{{channelBins[0], channelBins[1], channelBins[2]},
                              {0, channelBins[0], channelBins[0] + channelBins[1]}};
        const SweepPlan plan = sweepPlanOf(grid);
        std::vector<float> hists;
        if (colorSpace == OPPONENT) {
            hists = sweepRows<3>(plan, weights, OpponentRowBinner{frame, bins, plan.binnedWidth});
        } else if (colorSpace == DIRECT) {
            hists = sweepRows<3>(plan, weights, DirectRowBinner{frame, bins, plan.binnedWidth});
        } else {
            const cv::Mat chromaticity = chromaticityImage(frame);
            hists = sweepRows<3>(plan, weights, DirectRowBinner{chromaticity, bins, plan.binnedWidth});
        }
        vector = quantiseHistograms(hists, kSweepStride, int(totalBins), grid.tileWidth, grid.tileHeight);
    } else {
        // More bins than the row sweep holds per tile: convert, then count tile by tile.
        const cv::Mat converted = colorSpace == OPPONENT ? opponentImage(frame)
                                  : colorSpace == DIRECT ? frame
                                                         : chromaticityImage(frame);
        std::vector<ChannelBinTable> channels(3);
        int first = 0;
        for (int c = 0; c < 3; ++c) {
            for (int sample = 0; sample < 256; ++sample) {
                channels[size_t(c)][size_t(sample)] = first + binOfSample(sample, channelBins[c]);
            }
            first += channelBins[c];
        }
        vector = weightedTileHistograms(converted, grid, weights, channels, first);
    }
    return cv::makePtr<ColHistFrameDescriptor>(vector);
}

}  // namespace tessaly
