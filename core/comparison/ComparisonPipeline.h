#pragma once

#include "comparison/Segments.h"
#include "methods/classic/SegmentsExtractor.h"
#include "methods/classic/SimilarityMatrix.h"
#include "documents/VideoSequenceData.h"
#include "analysis/VideoSequenceDataSource.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace tessaly {

// How two keyframe sequences are matched. Every method is dispatched in compareSequences().
// Classic: keyframes every 25 frames, one global alignment over the whole distance matrix.
// Robust: hashes sampled by time, stretches found one by one with absolute thresholds (see
// RobustMatcher); it reads only documents of its own kind.
enum class ComparisonMethod { Classic, Robust };

// "classic" and "robust", as the command line and documents name them.
const char* comparisonMethodName(ComparisonMethod method);
bool comparisonMethodFromName(const std::string& name, ComparisonMethod& method);

// How a video is analysed for a method: the classic method with the registry's extractor for
// `descriptorType` and a keyframe every 25 frames, the robust one with its own hash and
// sampling (the descriptor type does not apply).
cv::Ptr<VideoSequenceDataSource> dataSourceForMethod(ComparisonMethod method, int descriptorType);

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
    // What the robust method reads its thresholds from; the classic one uses similarityThreshold.
    double sensitivity = DEFAULT_SENSITIVITY;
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
    // The robust method's confidence in each segment, 0..1, in the order of `segments`; empty
    // for the classic method, which has none (and no matrix, path or pieces for the robust one).
    std::vector<double> confidences;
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
