/*
 * Resolves comparison methods by name and forwards the analysis and comparison calls to the
 * registered MatchingMethod that a ComparisonMethod identifies.
 */
#include "comparison/ComparisonPipeline.h"

namespace tessaly {

bool comparisonMethodFromName(const std::string& name, ComparisonMethod& method) {
    const MatchingMethod* found = matchingMethods().find(name);
    // Assigns only on a match, so the caller's value stays as it was for an unknown name.
    if (found) method = found->id();
    return found != nullptr;
}

cv::Ptr<VideoSequenceDataSource> dataSourceForMethod(ComparisonMethod method, int descriptorType) {
    return method.method().dataSource(descriptorType);
}

ComparisonResult compareSequences(const cv::Ptr<VideoSequenceData>& reference, const cv::Ptr<VideoSequenceData>& query,
                                  const ComparisonSettings& settings, const std::atomic<bool>* cancel,
                                  const ComparisonProgress& progress) {
    // The method named in the settings performs the whole comparison, including cancellation and
    // progress reporting.
    return settings.method.method().comparePair(reference, query, settings, cancel, progress);
}

}  // namespace tessaly
