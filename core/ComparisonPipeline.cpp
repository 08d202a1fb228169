/*
 * Compares two videos' sequence data. compareSequences rejects a missing side, dispatches on the
 * chosen method and then reports Done. The classic path first scores every keyframe pair into a
 * similarity matrix, then aligns that matrix with a Needleman-Wunsch extractor tuned from the
 * settings. Both stages share the same cancel flag and report their stage in order.
 */
#include "ComparisonPipeline.h"

#include "VideoComparer.h"

#include <utility>

namespace tessaly {

namespace {

// An empty progress callback is allowed and simply skipped.
void report(const ComparisonProgress& progress, ComparisonStage stage) {
    if (progress) progress(stage);
}

ComparisonResult compareClassic(const cv::Ptr<VideoSequenceData>& reference, const cv::Ptr<VideoSequenceData>& query,
                                const ComparisonSettings& settings, const std::atomic<bool>* cancel,
                                const ComparisonProgress& progress) {
    report(progress, ComparisonStage::ComparingKeyFrames);
    BruteForceVideoComparer comparer;
    comparer.setCancelFlag(cancel);
    SimilarityMatrix matrix = comparer.compare(reference->getKeyFrames(), query->getKeyFrames());

    report(progress, ComparisonStage::Aligning);
    NeedlemanWunschSegmentsExtractor extractor;
    extractor.setCancelFlag(cancel);
    extractor.setMaxDeviation(settings.maxDeviation);
    extractor.setSimilarityThreshold(settings.similarityThreshold);
    extractor.setMinLength(settings.minLength);
    NeedlemanWunschSegmentsExtractor::Alignment alignment;
    ComparisonResult result;
    result.segments = extractor.extractWithAlignment(matrix, reference, query, alignment);
    // The alignment's path and pieces are moved into the result rather than copied.
    result.path = std::move(alignment.path);
    result.pieces = std::move(alignment.pieces);
    // The matrix, often the largest object, is kept only when the settings ask for it.
    if (settings.keepMatrix) result.matrix = std::move(matrix);
    return result;
}

}  // namespace

// Only the similarity threshold follows from sensitivity; every other setting keeps its default.
ComparisonSettings ComparisonSettings::forSensitivity(double sensitivity) {
    ComparisonSettings settings;
    settings.similarityThreshold = similarityThresholdFor(sensitivity);
    return settings;
}

ComparisonResult compareSequences(const cv::Ptr<VideoSequenceData>& reference, const cv::Ptr<VideoSequenceData>& query,
                                  const ComparisonSettings& settings, const std::atomic<bool>* cancel,
                                  const ComparisonProgress& progress) {
    if (!reference || !query) CV_Error(cv::Error::StsBadArg, "Sequence data of both videos is required.");
    ComparisonResult result;
    // A method without a case here leaves the result default-constructed, and Done is still
    // reported.
    switch (settings.method) {
        case ComparisonMethod::Classic:
            result = compareClassic(reference, query, settings, cancel, progress);
            break;
    }
    report(progress, ComparisonStage::Done);
    return result;
}

}  // namespace tessaly
