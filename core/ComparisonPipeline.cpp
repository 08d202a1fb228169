#include "ComparisonPipeline.h"

#include "RobustComparison.h"
#include "VideoComparer.h"

#include <utility>

namespace tessaly {

namespace {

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
