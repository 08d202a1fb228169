// Segment extraction on arbitrary small distance matrices: NaN, infinities, negative values,
// constant matrices, and arbitrary extractor parameters.
//
// What a distance means here: NaN and +inf are "not alike at all" (they normalise to NaN, which
// never takes the diagonal step and never counts as a match), -inf is "as alike as can be" (it
// normalises to 0). Every other value normalises into 0..1, also when the matrix holds huge or
// infinite values; a matrix with NaN gives the same segments as the one with +inf in its place,
// and the same input always gives the same segments.
//
// Input layout: rows - 1, cols - 1, similarity threshold, max deviation, min length, frame
// numbering, then one value code per matrix element (FuzzBytes.h).

#include "FuzzBytes.h"

#include "descriptors/FrameDescriptorExtractor.h"
#include "documents/KeyFrames.h"
#include "comparison/Segments.h"
#include "methods/classic/SegmentsExtractor.h"
#include "methods/classic/SimilarityMatrix.h"
#include "documents/VideoSequenceData.h"

#include <cstdio>

using namespace tessaly;
using tessaly::fuzz::FuzzBytes;

namespace {

constexpr int MAX_SIDE = 24;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "segments_fuzzer: %s\n", what);
    std::abort();
}

struct Input {
    cv::Mat distances;
    double threshold = 0.3;
    double maxDeviation = 5.0;
    double minLength = 5.0;
    bool regularFrames = true;
    std::vector<int> refFrames;
    std::vector<int> queryFrames;
};

std::vector<int> readFrameNumbers(FuzzBytes& in, int count, int mode) {
    std::vector<int> numbers(count);
    const int step = 1 + mode / 4;
    for (int i = 0; i < count; ++i) numbers[i] = (mode % 4 == 0) ? in.int16() : i * step;
    return numbers;
}

Input readInput(FuzzBytes& in) {
    Input input;
    const int rows = 1 + in.pick(MAX_SIDE);
    const int cols = 1 + in.pick(MAX_SIDE);
    input.threshold = fuzz::readParameter(in, 0.01, -0.5);
    input.maxDeviation = fuzz::readParameter(in, 0.05, 0.0);
    input.minLength = fuzz::readParameter(in, 0.05, -1.0);
    const int frameMode = in.byte();
    input.regularFrames = frameMode % 4 != 0;
    input.distances.create(rows, cols, CV_32F);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) input.distances.at<float>(y, x) = fuzz::readMatrixValue(in);
    input.refFrames = readFrameNumbers(in, rows, frameMode);
    input.queryFrames = readFrameNumbers(in, cols, frameMode);
    return input;
}

cv::Ptr<VideoSequenceData> sequenceData(const std::vector<int>& frameNumbers) {
    cv::Ptr<FrameDescriptor> descriptor =
        cv::makePtr<ColHistFrameDescriptorExtractor::ColHistFrameDescriptor>(cv::Mat::zeros(1, 4, CV_8U));
    KeyFrames keyFrames(FrameDescriptor::COLHIST);
    for (size_t i = 0; i < frameNumbers.size(); ++i)
        keyFrames.push_back(cv::makePtr<KeyFrame>(descriptor, frameNumbers[i], static_cast<int>(i)));
    VideoSequence::Meta meta;
    meta.fps = 25.0;
    meta.length = frameNumbers.empty() ? 0 : frameNumbers.back() + 1;
    return cv::makePtr<VideoSequenceData>(keyFrames, meta, VideoSequenceData::Additional());
}

// Normalised values lie in 0..1; NaN marks "not alike at all" and comes exactly from NaN and
// +inf distances, while -inf (as alike as can be) becomes 0.
void checkNormalized(const SimilarityMatrix& source, const SimilarityMatrix& normalized) {
    if (normalized.rows != source.rows || normalized.cols != source.cols || normalized.type() != CV_32F)
        fail("normalize changed the shape or type");
    for (int y = 0; y < normalized.rows; ++y)
        for (int x = 0; x < normalized.cols; ++x) {
            const float v = normalized.at<float>(y, x);
            const float d = source.at<float>(y, x);
            const bool notAlike = std::isnan(d) || d == std::numeric_limits<float>::infinity();
            if (notAlike != std::isnan(v)) fail("NaN after normalisation does not mark exactly NaN and +inf");
            if (!notAlike && !(v >= 0.0f && v <= 1.0f)) fail("a normalised value lies outside 0..1");
            if (d == -std::numeric_limits<float>::infinity() && v != 0.0f) fail("-inf does not normalise to 0");
        }
}

void checkGrey(const SimilarityMatrix& source) {
    cv::Mat grey;
    source.toGrayImage(grey);
    if (grey.rows != source.rows || grey.cols != source.cols || grey.type() != CV_8U)
        fail("toGrayImage changed the shape or type");
}

// The alignment path computed the plain way: full score and direction tables, ties never
// diagonal, up/left ties go left, traceback stops at the top row or left column.
NeedlemanWunschSegmentsExtractor::Path referencePath(const cv::Mat& n) {
    const int rows = n.rows, cols = n.cols;
    cv::Mat h(rows + 1, cols + 1, CV_64F, cv::Scalar(0));
    cv::Mat d(rows + 1, cols + 1, CV_8U, cv::Scalar(0));
    for (int i = 0; i <= rows; ++i)
        for (int j = 0; j <= cols; ++j) {
            if (i == 0 && j == 0) continue;
            if (j == 0) {
                h.at<double>(i, 0) = h.at<double>(i - 1, 0) - 0.5;
                d.at<uint8_t>(i, 0) = 2;
            } else if (i == 0) {
                h.at<double>(0, j) = h.at<double>(0, j - 1) - 0.5;
                d.at<uint8_t>(0, j) = 3;
            } else {
                const double diag = h.at<double>(i - 1, j - 1) - n.at<float>(i - 1, j - 1);
                const double up = h.at<double>(i - 1, j) - 0.5;
                const double left = h.at<double>(i, j - 1) - 0.5;
                if (diag > up && diag > left) {
                    h.at<double>(i, j) = diag;
                    d.at<uint8_t>(i, j) = 1;
                } else if (up > left) {
                    h.at<double>(i, j) = up;
                    d.at<uint8_t>(i, j) = 2;
                } else {
                    h.at<double>(i, j) = left;
                    d.at<uint8_t>(i, j) = 3;
                }
            }
        }
    NeedlemanWunschSegmentsExtractor::Path path;
    int i = rows, j = cols;
    while (i > 1 && j > 1) {
        path.emplace_back(j - 1, i - 1);
        switch (d.at<uint8_t>(i, j)) {
            case 1: --i; --j; break;
            case 2: --i; break;
            default: --j; break;
        }
    }
    path.emplace_back(j - 1, i - 1);
    return NeedlemanWunschSegmentsExtractor::Path(path.rbegin(), path.rend());
}

NeedlemanWunschSegmentsExtractor makeExtractor(const Input& input) {
    NeedlemanWunschSegmentsExtractor extractor;
    extractor.setSimilarityThreshold(input.threshold);
    extractor.setMaxDeviation(input.maxDeviation);
    extractor.setMinLength(input.minLength);
    return extractor;
}

std::vector<SegmentIndices> indicesOf(const Input& input, const SimilarityMatrix& similarity) {
    NeedlemanWunschSegmentsExtractor extractor = makeExtractor(input);
    std::vector<SegmentIndices> indices;
    extractor.extractIndices(similarity, nullptr, nullptr, indices);
    return indices;
}

// extractIndices must be exactly its documented steps run one after the other.
std::vector<SegmentIndices> indicesFromSteps(const Input& input, const SimilarityMatrix& similarity) {
    NeedlemanWunschSegmentsExtractor extractor = makeExtractor(input);
    const SimilarityMatrix normalized = similarity.normalize();
    std::vector<NeedlemanWunschSegmentsExtractor::Path> paths{referencePath(normalized)};
    paths = extractor.splitPaths(paths);
    paths = extractor.filterPaths(paths, true);
    paths = extractor.cutBySimilarity(paths, normalized);
    paths = extractor.filterPaths(paths, false);
    std::vector<SegmentIndices> indices;
    for (const auto& path : paths)
        indices.push_back({path.front().y, path.back().y, path.front().x, path.back().x});
    return indices;
}

bool sameIndices(const std::vector<SegmentIndices>& a, const std::vector<SegmentIndices>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].refStart != b[i].refStart || a[i].refEnd != b[i].refEnd || a[i].queryStart != b[i].queryStart ||
            a[i].queryEnd != b[i].queryEnd)
            return false;
    return true;
}

bool sameSegments(const Segments& a, const Segments& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i]->getStartRef() != b[i]->getStartRef() || a[i]->getEndRef() != b[i]->getEndRef() ||
            a[i]->getStartQuery() != b[i]->getStartQuery() || a[i]->getEndQuery() != b[i]->getEndQuery())
            return false;
    return true;
}

// Matches come from one monotone path: each lies after the previous one in both videos.
void checkOrder(const Segments& segments) {
    for (size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = *segments[i];
        if (!(s.getStartRef() < s.getEndRef() && s.getStartQuery() < s.getEndQuery()))
            fail("a segment with an empty or reversed range");
        if (i > 0 && (s.getStartRef() < segments[i - 1]->getEndRef() ||
                      s.getStartQuery() < segments[i - 1]->getEndQuery()))
            fail("segments cross or go back");
    }
}

Segments extractSegments(const Input& input, const SimilarityMatrix& similarity) {
    NeedlemanWunschSegmentsExtractor extractor = makeExtractor(input);
    return extractor.extract(similarity, sequenceData(input.refFrames), sequenceData(input.queryFrames));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in(data, size);
    const Input input = readInput(in);

    const SimilarityMatrix similarity(input.distances);
    const SimilarityMatrix normalized = similarity.normalize();
    checkNormalized(similarity, normalized);
    checkGrey(similarity);

    NeedlemanWunschSegmentsExtractor extractor = makeExtractor(input);
    if (extractor.alignmentPath(normalized) != referencePath(normalized))
        fail("alignment path differs from the full-table computation");
    if (!sameIndices(indicesOf(input, similarity), indicesFromSteps(input, similarity)))
        fail("extractIndices differs from its steps run one by one");

    cv::Mat nanAsInfinity = input.distances.clone();
    for (auto it = nanAsInfinity.begin<float>(); it != nanAsInfinity.end<float>(); ++it)
        if (std::isnan(*it)) *it = std::numeric_limits<float>::infinity();
    if (!sameIndices(indicesOf(input, similarity), indicesOf(input, SimilarityMatrix(nanAsInfinity))))
        fail("NaN and +inf distances give different matches");

    try {
        const Segments first = extractSegments(input, similarity);
        const Segments second = extractSegments(input, similarity);
        if (!sameSegments(first, second)) fail("two extractions of one matrix differ");
        if (input.regularFrames) checkOrder(first);
    } catch (const cv::Exception&) {
        // Only an unknown frame number (-1) may stop the conversion to frame ranges.
        if (input.regularFrames) fail("extraction raised on frame numbers that are all known");
    }
    return 0;
}
