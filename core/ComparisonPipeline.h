#pragma once

#include "Segments.h"
#include "SegmentsExtractor.h"
#include "SimilarityMatrix.h"
#include "VideoSequenceData.h"

#include <atomic>
#include <functional>
#include <vector>

#include <opencv2/core.hpp>

namespace tessaly {

// How two keyframe sequences are matched. Every method is dispatched in compareSequences().
enum class ComparisonMethod { Classic };

// What one comparison needs beyond the two videos. The defaults are those of the window's
// slider in its middle position; the command line starts from them too.
struct ComparisonSettings {
    static constexpr double DEFAULT_SENSITIVITY = 0.5;
    static constexpr double DEFAULT_MAX_DEVIATION = 5.0;
    static constexpr double DEFAULT_MIN_LENGTH = 5.0;

    // A more sensitive comparison accepts keyframes that are further apart.
    static constexpr double similarityThresholdFor(double sensitivity) { return 1.0 - sensitivity; }
    static ComparisonSettings forSensitivity(double sensitivity);

    ComparisonMethod method = ComparisonMethod::Classic;
    double maxDeviation = DEFAULT_MAX_DEVIATION;
    double similarityThreshold = similarityThresholdFor(DEFAULT_SENSITIVITY);
    double minLength = DEFAULT_MIN_LENGTH;
    // The matrix can be large (keyframes x keyframes floats); only a caller that draws it keeps it.
    bool keepMatrix = false;
};

// Everything one comparison found, each computed once.
struct ComparisonResult {
    // Empty unless the settings asked to keep it.
    SimilarityMatrix matrix;
    // Matrix cells (x = query keyframe, y = reference keyframe) from the top row or left column
    // to the bottom-right cell.
    NeedlemanWunschSegmentsExtractor::Path path;
    // The runs of the path kept as matches, in path order, as keyframe positions.
    std::vector<SegmentIndices> pieces;
    // The pieces that span more than one frame in both videos, as frame ranges.
    Segments segments;
};

enum class ComparisonStage { ComparingKeyFrames, Aligning, Done };
// Told when a comparison enters each stage, on the comparing thread.
using ComparisonProgress = std::function<void(ComparisonStage)>;

// Compares two analysed videos. Gives up with a cv::Exception once `cancel` (when given) turns
// true; raises one as well when either sequence data is missing or the videos cannot be compared.
ComparisonResult compareSequences(const cv::Ptr<VideoSequenceData>& reference, const cv::Ptr<VideoSequenceData>& query,
                                  const ComparisonSettings& settings, const std::atomic<bool>* cancel = nullptr,
                                  const ComparisonProgress& progress = nullptr);

}  // namespace tessaly
