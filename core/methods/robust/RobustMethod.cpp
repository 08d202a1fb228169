/*
 * Fits the robust picture-hash matching into the general matching-method interface. The
 * constructor registers the robust hash kind. `buildReference` checks that a document is of that
 * kind and wraps it in a `RobustMethodReference`, whose lookup index is built once from the
 * reference's keyframes. `compare` takes such a reference and a query and runs `compareRobustly`.
 * It copies the segments, confidences and speeds into a `ComparisonResult`, calling the progress
 * callback at each stage in a fixed order. `drawPicture` draws from the segments alone.
 */
#include "methods/robust/RobustMethod.h"

#include "methods/robust/RobustComparison.h"
#include "methods/robust/RobustHashDescriptor.h"
#include "methods/ComparisonPicture.h"
#include "util/Failure.h"

#include <utility>

namespace tessaly {

namespace {

// A default-constructed (empty) callback is skipped, so callers may pass none.
void report(const ComparisonProgress& progress, ComparisonStage stage) {
    if (progress) progress(stage);
}

}  // namespace

// The base is initialised before the member, so `data()` already holds the moved pointer when the
// index is built from its keyframes; each later `compare` reuses that index.
RobustMethodReference::RobustMethodReference(cv::Ptr<VideoSequenceData> data)
    : MethodReference(std::move(data)), searchIndex(hashSamplesOf(this->data()->getKeyFrames())) {}

RobustMethod::RobustMethod()
    : MatchingMethod({"robust", "Robustní",
                      "porovná otisky obrazu snímané pravidelně v čase; najde společné úseky i po převodu, změně "
                      "barev, snímkové frekvence, ořezu či zrcadlení a u nesouvisejících videí nenajde nic.",
                      "picture hashes 5 times a second; finds shared stretches through re-encoding, grading, "
                      "frame-rate changes, bars, cropping and mirroring, and nothing between unrelated videos",
                      false}) {
    // Its documents are read wherever the methods are known, before any analysis of this method.
    registerRobustHashKind();
}

// The descriptor type is ignored: every request gets the robust data source.
cv::Ptr<VideoSequenceDataSource> RobustMethod::dataSource(int) const { return makeRobustDataSource(); }

bool RobustMethod::readsKind(const KeyFrames& keyFrames) const {
    return keyFrames.getType() == FrameDescriptor::ROBUSTHASH;
}

void RobustMethod::requirePair(const VideoSequenceData& reference, const VideoSequenceData& query) const {
    requireRobustPair(reference, query);
}

// A reference of another kind is refused before its keyframes are read as hashes.
std::shared_ptr<const MethodReference> RobustMethod::buildReference(const cv::Ptr<VideoSequenceData>& reference) const {
    if (!reference) TESSALY_FAIL(cv::Error::StsBadArg, FailureKind::BothDocumentsRequired);
    // The same document is passed as both sides, so the pair check applies its kind test to this
    // one reference.
    requireRobustPair(*reference, *reference);
    return std::make_shared<RobustMethodReference>(reference);
}

ComparisonResult RobustMethod::compare(const MethodReference& reference, const cv::Ptr<VideoSequenceData>& query,
                                       const ComparisonSettings& settings, const std::atomic<bool>* cancel,
                                       const ComparisonProgress& progress) const {
    if (!query) TESSALY_FAIL(cv::Error::StsBadArg, FailureKind::BothDocumentsRequired);
    // A reference built by another method has no index, so the cast fails and the call ends with
    // `ReferenceNotRobust` before any hash is read.
    const auto* robust = dynamic_cast<const RobustMethodReference*>(&reference);
    if (!robust) TESSALY_FAIL(cv::Error::StsBadArg, FailureKind::ReferenceNotRobust);
    // The stages go ComparingKeyFrames, then Aligning, then Done; a cancelled comparison stops
    // inside `compareRobustly` before reporting Aligning.
    report(progress, ComparisonStage::ComparingKeyFrames);
    RobustComparison comparison =
        compareRobustly(*reference.data(), robust->index(), *query, settings.sensitivity, cancel);
    report(progress, ComparisonStage::Aligning);
    ComparisonResult result;
    result.segments = std::move(comparison.segments);
    result.confidences = std::move(comparison.confidences);
    result.speeds = std::move(comparison.speeds);
    report(progress, ComparisonStage::Done);
    return result;
}

cv::Mat RobustMethod::drawPicture(const VideoSequenceData& reference, const VideoSequenceData& query,
                                  const ComparisonResult& result) const {
    return drawRobustComparisonPicture(reference, query, result.segments);
}

}  // namespace tessaly
