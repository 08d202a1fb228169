/*
 * Builds the quick histogram descriptor. The frame is made grey, shrunk by the downscale factor
 * and cut into an overlapping tile grid. Each tile's grey levels are counted through a 256-entry
 * bin table into a float row scaled by tile area and tile count. The descriptor stores that row
 * under its own node key and compares two rows by a halved chi-square distance.
 */
#include "descriptors/QuickHistogramExtractor.h"

#include "util/DocumentLimits.h"
#include "descriptors/HistogramKindChecks.h"
#include "descriptors/detail/TileHistograms.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace tessaly {
namespace {

using namespace histogram_checks;
using detail::binOfSample;
using detail::computeTileGrid;
using detail::TileGrid;

// Key of the histogram inside a descriptor's node of a data document.
const char* const NODE_HISTOGRAM = "h";

// Single-precision counting by repeated +1.0f stops growing at 2^24; reproducing that keeps
// the values identical to plain float accumulation even for enormous tiles.
constexpr int kLargestFloatCount = 1 << 24;

// Channel count is checked first, then emptiness, then depth. A single-channel frame is returned
// as it is, sharing its pixels, while three channels go through the BGR grey weights.
cv::Mat greyOf(const cv::Mat& frame) {
    if (frame.channels() != 1 && frame.channels() != 3)
        CV_Error(cv::Error::StsBadArg, "Invalid number of image channels (1 or 3 allowed).");
    if (frame.empty())
        CV_Error(cv::Error::StsBadArg, "Cannot describe an empty frame.");
    if (frame.depth() != CV_8U)
        CV_Error(cv::Error::StsBadArg, "The quick histogram needs an 8-bit frame.");
    if (frame.channels() == 1)
        return frame;
    cv::Mat grey;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    return grey;
}

// Example: a frame 3 pixels wide with downscale 8 gives 3*0.125 = 0.375, which rounds to 0 and is
// refused below.
cv::Mat downscaled(const cv::Mat& grey, int downscale) {
    const double factor = 1.0 / downscale;
    // The size cv::resize derives from the factors; a zero side would make it fail obscurely.
    if (cvRound(grey.cols * factor) <= 0 || cvRound(grey.rows * factor) <= 0)
        CV_Error(cv::Error::StsBadArg, "The frame is too small for its downscale factor.");
    cv::Mat small;
    cv::resize(grey, small, cv::Size(), factor, factor, cv::INTER_LINEAR);
    return small;
}

}  // namespace

// Keeps the matrix as given with no shape check; distance performs that check.
QuickHistogramFrameDescriptorExtractor::QuickHistogramFrameDescriptor::QuickHistogramFrameDescriptor(cv::Mat hist)
    : FrameDescriptor(FrameDescriptor::QUICKHIST), hist(hist) {}

double QuickHistogramFrameDescriptorExtractor::QuickHistogramFrameDescriptor::distance(
    const FrameDescriptor& second) const {
    // The type id is checked first, then the cast, so a different class reusing the id is still
    // refused.
    CV_Assert(second.getType() == FrameDescriptor::QUICKHIST);
    const auto* other = dynamic_cast<const QuickHistogramFrameDescriptor*>(&second);
    if (other == nullptr)
        CV_Error(cv::Error::StsBadArg,
                 "Only two QuickHistogramFrameDescriptors can be compared with this method.");
    const cv::Mat& theirs = other->hist;
    if (hist.empty() || hist.type() != CV_32FC1 || hist.rows != 1 || theirs.type() != hist.type() ||
        theirs.size() != hist.size())
        CV_Error(cv::Error::StsBadArg,
                 "Quick histograms must be single rows of floats of equal length to be compared.");
    // OpenCV's chi-square divides by its first histogram, here this descriptor's, so swapping the
    // pair can change the result.
    return 0.5 * cv::compareHist(hist, theirs, cv::HISTCMP_CHISQR);
}

void QuickHistogramFrameDescriptorExtractor::QuickHistogramFrameDescriptor::read(const cv::FileNode& nd) {
    hist = readDescriptorValues(nd, NODE_HISTOGRAM);
}

void QuickHistogramFrameDescriptorExtractor::QuickHistogramFrameDescriptor::write(cv::FileStorage& fs) const {
    fs << NODE_HISTOGRAM << hist;
}

// Members get the defaults, and the setters then run their range checks on them.
QuickHistogramFrameDescriptorExtractor::QuickHistogramFrameDescriptorExtractor()
    : tilesX(4), tilesY(3), tileOverlap(0.3f), bins(16), downscale(2) {
    setTileOverlap(0.3f);
    setBins(16);
}

void QuickHistogramFrameDescriptorExtractor::setTileOverlap(float overlap) {
    requireOverlapInRange(overlap);
    tileOverlap = overlap;
}

// Zero is accepted here and refused later in extract by requirePositiveBins.
void QuickHistogramFrameDescriptorExtractor::setBins(int bins) {
    if (bins < 0)
        CV_Error(cv::Error::StsBadArg, "Invalid histogram bins count.");
    this->bins = bins;
}

// downscale keeps its current value.
void QuickHistogramFrameDescriptorExtractor::setDefaultParameters() {
    tilesX = 4;
    tilesY = 3;
    tileOverlap = 0.3f;
    bins = 16;
}

int QuickHistogramFrameDescriptorExtractor::getType() const {
    return FrameDescriptor::QUICKHIST;
}

cv::Ptr<FrameDescriptor> QuickHistogramFrameDescriptorExtractor::createDescriptor() const {
    // With the defaults, 4*3*16 = 192 floats.
    return cv::makePtr<QuickHistogramFrameDescriptor>(cv::Mat::zeros(1, tilesX * tilesY * bins, CV_32F));
}

cv::Ptr<FrameDescriptor> QuickHistogramFrameDescriptorExtractor::extract(const cv::Mat& frame) const {
    const cv::Mat grey = greyOf(frame);
    // A zero factor would divide by zero in downscaled.
    if (downscale <= 0)
        CV_Error(cv::Error::StsBadArg, "The downscale factor must be 1 or more.");
    requirePositiveBins(bins);
    const cv::Mat small = downscaled(grey, downscale);
    const TileGrid grid = computeTileGrid(small.cols, small.rows, tilesX, tilesY, tileOverlap);
    const int w = grid.tileWidth;
    const int h = grid.tileHeight;

    // Three float divisions in this order; merging them into one divisor could round the last bit
    // differently. Example: 80 by 60 tiles in a 12-tile grid give 1/57600 per count, so a tile of
    // one grey level puts 1/12 in its bin.
    float factor = 1.0f / float(w);
    factor = factor / float(h);
    factor = factor / float(tilesX * tilesY);

    int binOf[256];
    for (int sample = 0; sample < 256; ++sample)
        binOf[sample] = binOfSample(sample, bins);

    // Tile-major layout: tile t's bins occupy positions t*bins through t*bins+bins-1.
    cv::Mat row(1, int(grid.origins.size()) * bins, CV_32F);
    float* out = row.ptr<float>();
    std::vector<int> counts(static_cast<std::size_t>(bins));
    for (const cv::Point& origin : grid.origins) {
        std::fill(counts.begin(), counts.end(), 0);
        // Each tile reads h rows of w samples, starting at its origin in the downscaled image.
        for (int i = 0; i < h; ++i) {
            const uchar* pixel = small.ptr<uchar>(origin.y + i) + origin.x;
            for (int k = 0; k < w; ++k)
                ++counts[static_cast<std::size_t>(binOf[pixel[k]])];
        }
        // Counts above 2^24 are clipped before scaling, to match kLargestFloatCount.
        for (int b = 0; b < bins; ++b)
            *out++ = float(std::min(counts[static_cast<std::size_t>(b)], kLargestFloatCount)) * factor;
    }
    return cv::makePtr<QuickHistogramFrameDescriptor>(row);
}

}  // namespace tessaly
