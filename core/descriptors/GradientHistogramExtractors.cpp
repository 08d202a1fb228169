/*
 * Builds the gradient and the gradient-plus-chromaticity descriptors. A frame's min-max stretched
 * Sobel magnitude, plus two chromaticity channels for the second kind, is cut into an overlapping
 * tile grid. Each tile is weighted by a Gaussian mask and binned through per-channel lookup tables
 * into one byte row. gradientImage is shared by both kinds, while the tile grid, weights and
 * accumulation come from the shared detail helpers. Frame and bin checks run before any pixel
 * work.
 */
#include "descriptors/GradientHistogramExtractors.h"

#include "descriptors/HistogramKindChecks.h"
#include "descriptors/detail/TileHistograms.h"

#include <opencv2/imgproc.hpp>

namespace tessaly {
namespace {

using namespace histogram_checks;
using detail::ChannelBinTable;
using detail::binOfSample;
using detail::chromaticityImage;
using detail::computeTileGrid;
using detail::gaussianTileWeights;
using detail::TileGrid;
using detail::weightedTileHistograms;

// Emptiness is tested before type, so an empty frame gets its own message rather than the type
// complaint.
void requireColourFrame(const cv::Mat& frame) {
    if (frame.empty())
        CV_Error(cv::Error::StsBadArg, "Cannot describe an empty frame.");
    if (frame.type() != CV_8UC3)
        CV_Error(cv::Error::StsBadArg,
                 "Gradient histograms need an 8-bit frame with three channels.");
}

// Bin, shifted by `offset`, of every sample value in an n-bin part of a histogram.
ChannelBinTable binTable(int bins, int offset) {
    // Precomputing all 256 samples leaves the pixel loop one lookup per sample. The offset places
    // this channel's bins after the parts before it in the concatenated tile histogram.
    ChannelBinTable table{};
    for (int sample = 0; sample < 256; ++sample)
        table[sample] = offset + binOfSample(sample, bins);
    return table;
}

}  // namespace

// ---- Gradient histogram ----

GradHistFrameDescriptorExtractor::GradHistFrameDescriptor::GradHistFrameDescriptor(cv::Mat data)
    : VectorFrameDescriptor(FrameDescriptor::GRADHIST, data) {}

GradHistFrameDescriptorExtractor::GradHistFrameDescriptorExtractor()
    : tilesX(4), tilesY(4), tileOverlap(0.5f), bins(64) {
    // Runs the range check on the default overlap through the same path a caller uses.
    setTileOverlap(0.5f);
}

void GradHistFrameDescriptorExtractor::setTileOverlap(float overlap) {
    requireOverlapInRange(overlap);
    tileOverlap = overlap;
}

void GradHistFrameDescriptorExtractor::setDefaultParameters() {
    tilesX = 4;
    tilesY = 4;
    tileOverlap = 0.5f;
    bins = 64;
}

int GradHistFrameDescriptorExtractor::getType() const {
    return FrameDescriptor::GRADHIST;
}

cv::Ptr<FrameDescriptor> GradHistFrameDescriptorExtractor::createDescriptor() const {
    // A zero row of tilesX*tilesY*bins bytes, 4*4*64 = 1024 with the defaults, for a reader to
    // overwrite.
    return cv::makePtr<GradHistFrameDescriptor>(cv::Mat::zeros(1, tilesX * tilesY * bins, CV_8U));
}

cv::Mat GradHistFrameDescriptorExtractor::gradientImage(const cv::Mat& frame) {
    requireColourFrame(frame);
    // The grey weights treat channel 0 as red on purpose: stored gradient descriptors depend
    // on exactly these weights, so a "corrected" conversion would make them incomparable.
    cv::Mat grey;
    cv::cvtColor(frame, grey, cv::COLOR_RGB2GRAY);
    cv::Mat derivativeX, derivativeY;
    cv::Sobel(grey, derivativeX, CV_16S, 1, 0, 3, 1.0, 0.0, cv::BORDER_DEFAULT);
    cv::Sobel(grey, derivativeY, CV_16S, 0, 1, 3, 1.0, 0.0, cv::BORDER_DEFAULT);
    cv::Mat magnitudeX, magnitudeY;
    // Takes absolute values saturated to 8 bits, so a derivative of -300 becomes 255.
    cv::convertScaleAbs(derivativeX, magnitudeX, 1.0, 0.0);
    cv::convertScaleAbs(derivativeY, magnitudeY, 1.0, 0.0);
    cv::Mat gradient;
    // The average of the two magnitudes, not their Euclidean norm.
    cv::addWeighted(magnitudeX, 0.5, magnitudeY, 0.5, 0.0, gradient);
    // Stretches the smallest value to 0 and the largest to 255; a frame with no gradient range
    // comes out all zeros.
    cv::normalize(gradient, gradient, 255.0, 0.0, cv::NORM_MINMAX);
    return gradient;
}

cv::Ptr<FrameDescriptor> GradHistFrameDescriptorExtractor::extract(const cv::Mat& frame) const {
    requireColourFrame(frame);
    // bins may have changed since construction, so it is checked on every call.
    requirePositiveBins(bins);
    const cv::Mat gradient = gradientImage(frame);
    const TileGrid grid = computeTileGrid(gradient.cols, gradient.rows, tilesX, tilesY, tileOverlap);
    const cv::Mat weights = gaussianTileWeights(grid.tileWidth, grid.tileHeight);
    const cv::Mat vector = weightedTileHistograms(gradient, grid, weights, {binTable(bins, 0)}, bins);
    return cv::makePtr<GradHistFrameDescriptor>(vector);
}

// ---- Gradient and red-green chromaticity histogram ----

GradRGHistFrameDescriptorExtractor::GradRGHistFrameDescriptor::GradRGHistFrameDescriptor(cv::Mat data)
    : VectorFrameDescriptor(FrameDescriptor::GRADRGHIST, data) {}

GradRGHistFrameDescriptorExtractor::GradRGHistFrameDescriptorExtractor()
    : tilesX(4), tilesY(4), tileOverlap(0.5f), gradientBins(32), redBins(16), greenBins(16) {}

void GradRGHistFrameDescriptorExtractor::setDefaultParameters() {
    tilesX = 4;
    tilesY = 4;
    tileOverlap = 0.5f;
    gradientBins = 32;
    redBins = 16;
    greenBins = 16;
}

int GradRGHistFrameDescriptorExtractor::getType() const {
    return FrameDescriptor::GRADRGHIST;
}

cv::Ptr<FrameDescriptor> GradRGHistFrameDescriptorExtractor::createDescriptor() const {
    // With the defaults, 4*4*(32+16+16) = 1024 bytes.
    const int length = tilesX * tilesY * (gradientBins + redBins + greenBins);
    return cv::makePtr<GradRGHistFrameDescriptor>(cv::Mat::zeros(1, length, CV_8U));
}

cv::Ptr<FrameDescriptor> GradRGHistFrameDescriptorExtractor::extract(const cv::Mat& frame) const {
    requireColourFrame(frame);
    requirePositiveBins(gradientBins);
    requirePositiveBins(redBins);
    requirePositiveBins(greenBins);
    const cv::Mat gradient = GradHistFrameDescriptorExtractor::gradientImage(frame);
    const cv::Mat chromaticity = chromaticityImage(frame);

    // One interleaved image whose samples come in histogram order: gradient, red, green.
    cv::Mat samples(gradient.size(), CV_8UC3);
    const cv::Mat sources[] = {gradient, chromaticity};
    // Input channels are numbered across both sources: the gradient is 0 and chromaticity takes 1
    // to 3. Its third channel therefore lands in slot 1 and its second in slot 2, while its first
    // is dropped.
    const int fromTo[] = {0, 0, 3, 1, 2, 2};
    cv::mixChannels(sources, 2, &samples, 1, fromTo, 3);

    const TileGrid grid = computeTileGrid(samples.cols, samples.rows, tilesX, tilesY, tileOverlap);
    const cv::Mat weights = gaussianTileWeights(grid.tileWidth, grid.tileHeight);
    // Offsets stack the parts within each tile's histogram: with the defaults, gradient bins start
    // at 0, red at 32 and green at 48, for 64 in all.
    const std::vector<ChannelBinTable> channels = {
        binTable(gradientBins, 0),
        binTable(redBins, gradientBins),
        binTable(greenBins, gradientBins + redBins),
    };
    const cv::Mat vector = weightedTileHistograms(samples, grid, weights, channels,
                                                  gradientBins + redBins + greenBins);
    return cv::makePtr<GradRGHistFrameDescriptor>(vector);
}

}  // namespace tessaly
