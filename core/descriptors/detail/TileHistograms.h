#pragma once

// Internal to the core library: the tile-histogram engine that the histogram descriptor kinds
// share. Programs reach those kinds through FrameDescriptorExtractor.h; only the kinds and the
// tests of the engine include this header.

#include <array>
#include <vector>

#include <opencv2/core.hpp>

namespace tessaly::detail {

// Tile size and origins of a tilesX x tilesY grid whose tiles overlap by `overlap`.
// Origins are listed row by row (outer loop over rows), which is the order in which tiles
// contribute to a descriptor.
struct TileGrid {
    int tileWidth = 0;
    int tileHeight = 0;
    std::vector<cv::Point> origins;
    // Grid shape: origins[r * tilesX + c] is tile (r, c). 0 for a grid assembled by hand, whose
    // origins follow no such order; it is then histogrammed tile by tile.
    int tilesX = 0;
    int tilesY = 0;
};
TileGrid computeTileGrid(int width, int height, int tilesX, int tilesY, float overlap);

// Bin of an 8-bit sample in an n-bin histogram: floor(p * (n * 2^-8)) in double precision.
int binOfSample(int sample, int bins);

// Gaussian weights of a w x h tile (CV_32F, h rows, w columns), 1 at the middle element.
cv::Mat gaussianTileWeights(int tileWidth, int tileHeight);

// Per-channel chromaticity of a 3-channel 8-bit image; an empty matrix for any other input.
cv::Mat chromaticityImage(const cv::Mat& image);

// For each channel of an interleaved 8-bit image: the bin (offset included) that every
// sample value 0..255 adds its weight to.
using ChannelBinTable = std::array<int, 256>;

// Gaussian-weighted histograms of every tile of `image` (8-bit, channels.size() channels,
// continuous), each quantised to bytes: floor(v * (255 / (w*h)) + 0.5). Returns one CV_8U
// row of origins.size() * totalBins bytes. Within a bin, weights are added in pixel order
// (rows top to bottom, left to right) in single precision.
cv::Mat weightedTileHistograms(const cv::Mat& image, const TileGrid& grid, const cv::Mat& weights,
                               const std::vector<ChannelBinTable>& channels, int totalBins);

}  // namespace tessaly::detail
