#include "comparison/ComparisonPipeline.h"

#include "util/MemoryBudget.h"
#include "methods/robust/RobustComparison.h"
#include "methods/classic/StreamedComparison.h"
#include "methods/classic/VideoComparer.h"

#include <cstdint>
#include <string>

#include <utility>

namespace tessaly {

namespace {

void report(const ComparisonProgress& progress, ComparisonStage stage) {
    if (progress) progress(stage);
}

// The distance matrix (4 bytes a cell) and the alignment's step table (1 byte a cell) are the
// large allocations of a comparison; asking for them only to fail halfway through, or to push
// the machine into swap, helps nobody.
void requireMemoryFor(size_t referenceKeyFrames, size_t queryKeyFrames) {
    const std::uint64_t cells = std::uint64_t{referenceKeyFrames} * queryKeyFrames;
    requireMemory(cells * (sizeof(float) + 1), "comparing " + std::to_string(referenceKeyFrames) + " x " +
                                                   std::to_string(queryKeyFrames) + " keyframes");
}

ComparisonResult compareClassic(const cv::Ptr<VideoSequenceData>& reference, const cv::Ptr<VideoSequenceData>& query,
                                const ComparisonSettings& settings, const std::atomic<bool>* cancel,
                                const ComparisonProgress& progress) {
    report(progress, ComparisonStage::ComparingKeyFrames);
    NeedlemanWunschSegmentsExtractor extractor;
    extractor.setCancelFlag(cancel);
    extractor.setMaxDeviation(settings.maxDeviation);
    extractor.setSimilarityThreshold(settings.similarityThreshold);
    extractor.setMinLength(settings.minLength);
    NeedlemanWunschSegmentsExtractor::Alignment alignment;
    ComparisonResult result;
    // Without a caller that draws the matrix, the histogram kinds never hold it: a fifth of the
    // memory, the same results.
    if (!settings.keepMatrix &&
        alignWithoutMatrix(reference->getKeyFrames(), query->getKeyFrames(), extractor, cancel, alignment,
                           [&] { report(progress, ComparisonStage::Aligning); })) {
        result.segments = Segments(reference->getMeta(), query->getMeta());
        extractor.indicesToSegments(alignment.pieces, reference, query, result.segments);
        result.path = std::move(alignment.path);
        result.pieces = std::move(alignment.pieces);
        return result;
    }

    requireMemoryFor(reference->getKeyFrames().size(), query->getKeyFrames().size());
    BruteForceVideoComparer comparer;
    comparer.setCancelFlag(cancel);
    SimilarityMatrix matrix = comparer.compare(reference->getKeyFrames(), query->getKeyFrames());

    report(progress, ComparisonStage::Aligning);
    result.segments = extractor.extractWithAlignment(matrix, reference, query, alignment);
    result.path = std::move(alignment.path);
    result.pieces = std::move(alignment.pieces);
    if (settings.keepMatrix) result.matrix = std::move(matrix);
    return result;
}

// The classic comparer would measure hashes as vectors of nothing; a robust document is named
// in the error instead.
void requireClassicPair(const VideoSequenceData& reference, const VideoSequenceData& query) {
    const KeyFrames ref = reference.getKeyFrames(), qry = query.getKeyFrames();
    if (ref.getType() != FrameDescriptor::ROBUSTHASH && qry.getType() != FrameDescriptor::ROBUSTHASH) return;
    CV_Error(cv::Error::StsBadArg, "The classic method cannot compare these documents; the reference holds " +
                                       describeKeyFrameKind(ref) + ", the query " + describeKeyFrameKind(qry) + ".");
}

ComparisonResult compareRobust(const cv::Ptr<VideoSequenceData>& reference, const cv::Ptr<VideoSequenceData>& query,
                               const ComparisonSettings& settings, const std::atomic<bool>* cancel,
                               const ComparisonProgress& progress) {
    report(progress, ComparisonStage::ComparingKeyFrames);
    RobustComparison comparison = compareRobustly(*reference, *query, settings.sensitivity, cancel);
    report(progress, ComparisonStage::Aligning);
    ComparisonResult result;
    result.segments = std::move(comparison.segments);
    result.confidences = std::move(comparison.confidences);
    return result;
}

}  // namespace

const char* comparisonMethodName(ComparisonMethod method) {
    return method == ComparisonMethod::Robust ? "robust" : "classic";
}

bool comparisonMethodFromName(const std::string& name, ComparisonMethod& method) {
    if (name == "classic")
        method = ComparisonMethod::Classic;
    else if (name == "robust")
        method = ComparisonMethod::Robust;
    else
        return false;
    return true;
}

cv::Ptr<VideoSequenceDataSource> dataSourceForMethod(ComparisonMethod method, int descriptorType) {
    if (method == ComparisonMethod::Robust) return makeRobustDataSource();
    return makeDataSource(descriptorType);
}

ComparisonSettings ComparisonSettings::forSensitivity(double sensitivity) {
    ComparisonSettings settings;
    settings.sensitivity = sensitivity;
    settings.similarityThreshold = similarityThresholdFor(sensitivity);
    return settings;
}

ComparisonResult compareSequences(const cv::Ptr<VideoSequenceData>& reference, const cv::Ptr<VideoSequenceData>& query,
                                  const ComparisonSettings& settings, const std::atomic<bool>* cancel,
                                  const ComparisonProgress& progress) {
    if (!reference || !query) CV_Error(cv::Error::StsBadArg, "Sequence data of both videos is required.");
    ComparisonResult result;
    switch (settings.method) {
        case ComparisonMethod::Classic:
            requireClassicPair(*reference, *query);
            result = compareClassic(reference, query, settings, cancel, progress);
            break;
        case ComparisonMethod::Robust:
            result = compareRobust(reference, query, settings, cancel, progress);
            break;
    }
    report(progress, ComparisonStage::Done);
    return result;
}

}  // namespace tessaly
