#include "methods/classic/ClassicMethod.h"

#include "descriptors/DescriptorKinds.h"
#include "methods/classic/StreamedComparison.h"
#include "methods/classic/VideoComparer.h"
#include "methods/ComparisonPicture.h"
#include "util/MemoryBudget.h"
#include "util/Failure.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include <opencv2/imgproc.hpp>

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
    requireMemoryToCompare(cells * (sizeof(float) + 1), referenceKeyFrames, queryKeyFrames);
}

NeedlemanWunschSegmentsExtractor extractorFor(const ComparisonSettings& settings, const std::atomic<bool>* cancel) {
    NeedlemanWunschSegmentsExtractor extractor;
    extractor.setCancelFlag(cancel);
    extractor.setMaxDeviation(settings.maxDeviation);
    extractor.setSimilarityThreshold(settings.similarityThreshold);
    extractor.setMinLength(settings.minLength);
    return extractor;
}

// Whether a piece of the path became a segment: it must cover more than one frame in both
// videos, as SegmentsExtractor::indicesToSegments requires.
bool becameSegment(const SegmentIndices& piece, const KeyFrames& ref, const KeyFrames& query) {
    return ref[piece.refStart]->getFrameNumber() < ref[piece.refEnd]->getFrameNumber() &&
           query[piece.queryStart]->getFrameNumber() < query[piece.queryEnd]->getFrameNumber();
}

// The grey rendering (dark = alike) scaled up with nearest neighbours until the longer side is
// about SCALED_PICTURE_SIDE pixels, or averaged down by blocks to at most MAX_PICTURE_SIDE.
cv::Mat matrixPicture(const SimilarityMatrix& matrix, const PictureScale& scale) {
    cv::Mat grey, picture;
    if (scale.block == 1) {
        matrix.toGrayImage(grey);
        cv::resize(grey, picture, cv::Size(), scale.scale, scale.scale, cv::INTER_NEAREST);
    } else {
        matrix.toAveragedGrayImage(picture, scale.block);
    }
    cv::cvtColor(picture, picture, cv::COLOR_GRAY2BGR);
    return picture;
}

}  // namespace

const ClassicAlignment& classicAlignmentOf(const ComparisonResult& result) {
    const auto* alignment = dynamic_cast<const ClassicAlignment*>(result.detail.get());
    if (!alignment) TESSALY_FAIL(cv::Error::StsBadArg, FailureKind::NotClassicResult);
    return *alignment;
}

ClassicMethod::ClassicMethod()
    : MatchingMethod({"classic", "Klasická",
                      "porovná barevné histogramy každého 25. snímku a obě videa zarovná jednou souvislou cestou.",
                      "keyframes every 25 frames, one global alignment", true}) {}

cv::Ptr<VideoSequenceDataSource> ClassicMethod::dataSource(int descriptorType) const {
    return makeDataSource(descriptorType);
}

bool ClassicMethod::readsKind(const KeyFrames& keyFrames) const {
    for (const DescriptorKindName& kind : descriptorKindNames())
        if (kind.type == keyFrames.getType()) return !kind.optionName.empty();
    return false;
}

// The comparer would measure another method's descriptors as vectors of nothing; the error
// names both documents' kinds instead. Two classic kinds that differ are the comparer's to refuse.
void ClassicMethod::requirePair(const VideoSequenceData& reference, const VideoSequenceData& query) const {
    const KeyFrames ref = reference.getKeyFrames(), qry = query.getKeyFrames();
    if (readsKind(ref) && readsKind(qry)) return;
    TESSALY_FAIL(cv::Error::StsBadArg, FailureKind::ClassicKindsRefused, keyFrameKindValues(ref, qry));
}

// The classic reference side is its keyframes as they are: the distances are computed per pair.
std::shared_ptr<const MethodReference> ClassicMethod::buildReference(const cv::Ptr<VideoSequenceData>& reference) const {
    return std::make_shared<MethodReference>(reference);
}

ComparisonResult ClassicMethod::compare(const MethodReference& referenceSide, const cv::Ptr<VideoSequenceData>& query,
                                        const ComparisonSettings& settings, const std::atomic<bool>* cancel,
                                        const ComparisonProgress& progress) const {
    const cv::Ptr<VideoSequenceData>& reference = referenceSide.data();
    if (!query) TESSALY_FAIL(cv::Error::StsBadArg, FailureKind::BothDocumentsRequired);
    requirePair(*reference, *query);
    report(progress, ComparisonStage::ComparingKeyFrames);
    NeedlemanWunschSegmentsExtractor extractor = extractorFor(settings, cancel);
    NeedlemanWunschSegmentsExtractor::Alignment alignment;
    auto detail = std::make_shared<ClassicAlignment>();
    ComparisonResult result;
    // Without a caller that draws the matrix, the histogram kinds never hold it: a fifth of the
    // memory, the same results.
    if (!settings.keepMatrix &&
        alignWithoutMatrix(reference->getKeyFrames(), query->getKeyFrames(), extractor, cancel, alignment,
                           [&] { report(progress, ComparisonStage::Aligning); })) {
        result.segments = Segments(reference->getMeta(), query->getMeta());
        extractor.indicesToSegments(alignment.pieces, reference, query, result.segments);
    } else {
        requireMemoryFor(reference->getKeyFrames().size(), query->getKeyFrames().size());
        BruteForceVideoComparer comparer;
        comparer.setCancelFlag(cancel);
        SimilarityMatrix matrix = comparer.compare(reference->getKeyFrames(), query->getKeyFrames());
        report(progress, ComparisonStage::Aligning);
        result.segments = extractor.extractWithAlignment(matrix, reference, query, alignment);
        if (settings.keepMatrix) detail->matrix = std::move(matrix);
    }
    detail->path = std::move(alignment.path);
    detail->pieces = std::move(alignment.pieces);
    result.detail = std::move(detail);
    report(progress, ComparisonStage::Done);
    return result;
}

cv::Mat ClassicMethod::drawPicture(const VideoSequenceData& reference, const VideoSequenceData& query,
                                   const ComparisonResult& result) const {
    const ClassicAlignment& alignment = classicAlignmentOf(result);
    const SimilarityMatrix& matrix = alignment.matrix;
    if (matrix.empty()) TESSALY_FAIL(cv::Error::StsBadArg, FailureKind::NoDistanceMatrix);
    const PictureScale scale = pictureScaleFor(std::max(matrix.rows, matrix.cols));
    cv::Mat picture = matrixPicture(matrix, scale);

    const NeedlemanWunschSegmentsExtractor::Path& path = alignment.path;
    const int pathSide = std::max(1, scale.scale / 3), segmentSide = std::max(1, scale.scale / 2);
    for (const cv::Point& cell : path) markCell(picture, cell, scale, pathSide, PATH_COLOUR);

    const KeyFrames refKeyFrames = reference.getKeyFrames(), queryKeyFrames = query.getKeyFrames();
    auto from = path.begin();
    for (const SegmentIndices& piece : alignment.pieces) {
        // Pieces are runs of the path, in path order.
        const auto first = std::find(from, path.end(), cv::Point(piece.queryStart, piece.refStart));
        const auto last = std::find(first, path.end(), cv::Point(piece.queryEnd, piece.refEnd));
        if (last == path.end()) break;
        if (becameSegment(piece, refKeyFrames, queryKeyFrames))
            for (auto cell = first; cell <= last; ++cell) markCell(picture, *cell, scale, segmentSide, SEGMENT_COLOUR);
        from = last;
    }
    return picture;
}

}  // namespace tessaly
