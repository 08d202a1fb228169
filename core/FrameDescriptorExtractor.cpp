#include "FrameDescriptorExtractor.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>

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

cv::Mat weightedTileHistograms(const cv::Mat& image, const TileGrid& grid, const cv::Mat& weights,
                               const std::vector<ChannelBinTable>& channels, int totalBins) {
    const int channelCount = int(channels.size());
    if (channelCount < 1 || image.depth() != CV_8U || image.channels() != channelCount) {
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
    if (weights.type() != CV_32F || weights.rows != h || weights.cols != w) {
        CV_Error(cv::Error::StsBadArg, "The weights do not match the tile size.");
    }
    for (const cv::Point& o : grid.origins) {
        if (o.x < 0 || o.y < 0 || o.x + w > image.cols || o.y + h > image.rows) {
            CV_Error(cv::Error::StsBadArg, "A tile of the grid reaches outside the image.");
        }
    }

    const double byteScale = 255.0 / double(std::int64_t(w) * std::int64_t(h));
    cv::Mat descriptor(1, int(grid.origins.size()) * totalBins, CV_8U);
    uchar* out = descriptor.ptr<uchar>();
    std::vector<float> hist(static_cast<size_t>(totalBins));
    for (const cv::Point& o : grid.origins) {
        std::fill(hist.begin(), hist.end(), 0.0f);
        for (int i = 0; i < h; ++i) {
            const uchar* px = image.ptr<uchar>(o.y + i) + size_t(o.x) * size_t(channelCount);
            const float* wrow = weights.ptr<float>(i);
            for (int k = 0; k < w; ++k) {
                for (int c = 0; c < channelCount; ++c, ++px) {
                    hist[size_t(channels[size_t(c)][*px])] += wrow[k];
                }
            }
        }
        for (int b = 0; b < totalBins; ++b) {
            *out++ = uchar(std::floor(double(hist[size_t(b)]) * byteScale + 0.5));
        }
    }
    return descriptor;
}

// ---- Colour histogram ----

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
            const int c0 = src[0], c1 = src[1], c2 = src[2];
            dst[0] = uchar((c0 + c1 + c2) / 3);
            dst[1] = uchar((c1 + c2 - 2 * c0 + 510) / 4);
            dst[2] = uchar((c0 + c2 - 2 * c1 + 510) / 4);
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
    if (channelBins[0] < 1 || channelBins[1] < 1 || channelBins[2] < 1) {
        CV_Error(cv::Error::StsBadArg, "Invalid histogram bins count.");
    }
    cv::Mat converted;
    switch (colorSpace) {
    case OPPONENT: converted = opponentImage(frame); break;
    case DIRECT: converted = frame; break;
    case CHROMATICITY: converted = chromaticityImage(frame); break;
    default: CV_Error(cv::Error::StsBadArg, "Unknown colour space code.");
    }

    const TileGrid grid = computeTileGrid(converted.cols, converted.rows, tilesX, tilesY, tileOverlap);
    const cv::Mat weights = gaussianTileWeights(grid.tileWidth, grid.tileHeight);
    std::vector<ChannelBinTable> channels(3);
    int offset = 0;
    for (int c = 0; c < 3; ++c) {
        for (int sample = 0; sample < 256; ++sample) {
            channels[size_t(c)][size_t(sample)] = offset + binOfSample(sample, channelBins[c]);
        }
        offset += channelBins[c];
    }
    const cv::Mat vector = weightedTileHistograms(converted, grid, weights, channels, offset);
    return cv::makePtr<ColHistFrameDescriptor>(vector);
}

}  // namespace tessaly
