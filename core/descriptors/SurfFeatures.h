#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace tessaly {

// Speeded-up robust features: a determinant-of-Hessian blob detector working on box filters
// over an integral image, and a descriptor built from Haar wavelet responses around each blob.
//
// Keypoints carry the centre in pixel coordinates, `size` = the side of the box filter that
// found them (9 is the finest; the blob's scale is s = 1.2 * size / 9), `angle` = the dominant
// orientation in degrees (0 when upright), `response` = the determinant of the Hessian, and
// `octave` = the octave that found them.
class SurfFeatures {
public:
    SurfFeatures(double hessianThreshold = 100.0, int nOctaves = 4, int nOctaveLayers = 3,
                 bool extended = false, bool upright = false);

    double getHessianThreshold() const { return hessianThreshold; }
    int getOctaves() const { return nOctaves; }
    int getOctaveLayers() const { return nOctaveLayers; }
    bool isExtended() const { return extended; }
    bool isUpright() const { return upright; }

    // Values per keypoint: 128 when extended, 64 otherwise.
    int descriptorSize() const;

    // Blobs of `image` (8-bit, 1, 3 or 4 channels; colour is converted to grey) whose Hessian
    // determinant exceeds the threshold, each oriented unless upright. An empty image has none.
    void detect(const cv::Mat& image, std::vector<cv::KeyPoint>& keypoints) const;

    // One CV_32F row of unit length per keypoint, in keypoint order. Unless upright, the
    // keypoints' angles are (re)computed first and stored back.
    void compute(const cv::Mat& image, std::vector<cv::KeyPoint>& keypoints,
                 cv::Mat& descriptors) const;

    // Side of the box filter of `layer` (0-based) in `octave` (0-based): 9, 15, 21, 27, ... in the
    // first octave, with the size step doubling from one octave to the next.
    static int filterSize(int octave, int layer);

    // Blob scale s of a keypoint found with a box filter of side `size`.
    static float scaleOfSize(float size) { return 1.2f * size / 9.0f; }

private:
    double hessianThreshold;
    int nOctaves;
    int nOctaveLayers;
    bool extended;
    bool upright;
};

}  // namespace tessaly
