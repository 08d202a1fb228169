#pragma once

#include "methods/robust/RobustMatcher.h"
#include "methods/Segments.h"
#include "documents/VideoSequenceData.h"

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace tessaly {

// The pictures of a comparison: a cell per pair of keyframes or samples (reference down, query
// across, dark = alike) with the matches drawn over it.

// Longer grids are drawn one pixel per block of cells: a comparison of hours of video would
// otherwise make a picture of hundreds of megabytes.
constexpr int MAX_PICTURE_SIDE = 2000;
// Short grids are scaled up until the longer side is about this long, so that cells stay visible.
constexpr int SCALED_PICTURE_SIDE = 800;

// BGR colours of what is drawn over the cells.
const cv::Scalar PATH_COLOUR(0, 170, 255);     // orange: the whole alignment path
const cv::Scalar SEGMENT_COLOUR(60, 220, 60);  // green: the pieces kept as segments

// How a grid of `longer` cells on its longer side is drawn: `scale` pixels a cell, or one pixel
// per `block` x `block` cells.
struct PictureScale {
    int scale = 1;
    int block = 1;
};
PictureScale pictureScaleFor(int longer);

// Marks cell (x = query, y = reference) with a square of `side` pixels centred in its scaled-up
// cell, or the pixel of its block.
void markCell(cv::Mat& picture, const cv::Point& cell, const PictureScale& scale, int side, const cv::Scalar& colour);

// Encoded by the name's extension (PNG without one) and written like the documents: a failed
// write keeps the old picture.
void writePicture(const std::string& fileName, const cv::Mat& picture);

// ---- The robust method's picture ----

// Grey level of a bit distance on a fixed scale: 0 bits black, the distance of unrelated
// pictures (128 bits) and more white. Fixed rather than stretched per pair, so that an
// unrelated pair looks uniformly light.
unsigned char robustDistanceGrey(int bits);

// Grey picture of the bit distances (RobustMatcher::pairDistance) of every reference sample
// (rows) to every query sample (columns), one pixel per `block` x `block` pairs showing the
// closest pair of its block, so that a diagonal one sample wide survives the reduction. Pairs
// with a picture too flat to hash (RobustMatcher::MIN_STRUCTURE) say nothing and show as
// unrelated. Computed band by band of reference rows on the processor's cores; only the reduced
// picture is ever held.
cv::Mat robustDistancePicture(const std::vector<HashSample>& reference, const std::vector<HashSample>& query,
                              int block);

// The robust comparison of two robust hash documents as a colour picture: the distances,
// scaled up or reduced to at most MAX_PICTURE_SIDE a side, and the samples of each segment
// marked in green.
cv::Mat drawRobustComparisonPicture(const VideoSequenceData& reference, const VideoSequenceData& query,
                                    const Segments& segments);

}  // namespace tessaly
