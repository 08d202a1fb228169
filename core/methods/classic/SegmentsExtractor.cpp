#include "methods/classic/SegmentsExtractor.h"

#include "util/Failure.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace tessaly {

namespace {

const double GAP_SCORE = -0.5;
// Diagonal pieces run strictly between about 22.5 and 67.5 degrees.
const double MIN_DIAGONAL_ANGLE = 0.3926994;
const double MAX_DIAGONAL_ANGLE = 1.178097;
const size_t MIN_PATH_POINTS = 3;

enum Step : uint8_t { STEP_NONE = 0, STEP_DIAGONAL = 1, STEP_UP = 2, STEP_LEFT = 3 };

typedef NeedlemanWunschSegmentsExtractor::Path Path;

// The Needleman-Wunsch alignment of rows x cols keyframes. Only the step table is kept whole,
// one byte per cell; the scores live in two rolling rows, which gives the same steps as full
// score tables because a cell's score needs only its row and the row above.
//
// `normalizedRow(i, buffer)` returns the normalised distances of matrix row i (it may fill and
// return `buffer`, which holds `cols` floats). `checkCancel()` runs before every row.
template <class RowSource, class CancelCheck>
Path alignmentPathOf(int rows, int cols, const RowSource& normalizedRow, const CancelCheck& checkCancel) {
    // steps(i - 1, j - 1) is the step into table cell (i, j); the traceback never reads the
    // border row and column of the table, so they need no storage.
    cv::Mat steps(rows, cols, CV_8UC1);
    std::vector<double> above(cols + 1), current(cols + 1), best(cols);
    std::vector<float> buffer(cols);

    above[0] = 0.0;
    for (int j = 1; j <= cols; ++j) above[j] = above[j - 1] + GAP_SCORE;

    for (int i = 1; i <= rows; ++i) {
        checkCancel();
        const float* n = normalizedRow(i - 1, buffer.data());
        uint8_t* step = steps.ptr<uint8_t>(i - 1);
        // The diagonal and upward candidates need only the row above, so they are settled
        // first; only the comparison with the left neighbour runs serially along the row.
        // "Diagonal only when strictly better than both, then up only when strictly better
        // than left" picks the same step as taking the better of diagonal and up (ties to up)
        // and then keeping it only when strictly better than left.
        for (int j = 1; j <= cols; ++j) {
            const double diag = above[j - 1] - static_cast<double>(n[j - 1]);
            const double up = above[j] + GAP_SCORE;
            const bool diagonal = diag > up;
            best[j - 1] = diagonal ? diag : up;
            step[j - 1] = diagonal ? STEP_DIAGONAL : STEP_UP;
        }
        current[0] = above[0] + GAP_SCORE;
        for (int j = 1; j <= cols; ++j) {
            const double left = current[j - 1] + GAP_SCORE;
            if (best[j - 1] > left) {
                current[j] = best[j - 1];
            } else {
                current[j] = left;
                step[j - 1] = STEP_LEFT;
            }
        }
        std::swap(above, current);
    }

    // From the bottom-right cell back to the top row or left column of the matrix.
    Path path;
    path.reserve(static_cast<size_t>(rows) + static_cast<size_t>(cols));
    int i = rows, j = cols;
    while (i > 1 && j > 1) {
        path.emplace_back(j - 1, i - 1);
        switch (steps.at<uint8_t>(i - 1, j - 1)) {
            case STEP_DIAGONAL:
                --i;
                --j;
                break;
            case STEP_UP:
                --i;
                break;
            default:
                --j;
                break;
        }
    }
    path.emplace_back(j - 1, i - 1);
    std::reverse(path.begin(), path.end());
    return path;
}

// farthestPoint over points[0..n-1].
int farthestPointOf(const cv::Point* points, size_t n, double& distance) {
    distance = 0.0;
    if (n < MIN_PATH_POINTS) return -1;
    const int64_t x0 = points[0].x, y0 = points[0].y;
    const int64_t x1 = points[n - 1].x, y1 = points[n - 1].y;
    const int64_t a = y1 - y0;
    const int64_t b = x0 - x1;
    const int64_t c = -x0 * a - y0 * b;
    const double L = std::sqrt(static_cast<double>(a * a + b * b));
    int index = -1;
    for (size_t k = 1; k + 1 < n; ++k) {
        const int64_t side = a * points[k].x + b * points[k].y + c;
        const double d = static_cast<double>(side < 0 ? -side : side) / L;
        if (d > distance) {
            distance = d;
            index = static_cast<int>(k);
        }
    }
    return index;
}

template <class CellValue>
std::vector<Path> cutPaths(const std::vector<Path>& paths, double threshold, const CellValue& valueAt) {
    std::vector<Path> result;
    for (const Path& path : paths) {
        Path run;
        for (const cv::Point& p : path) {
            if (static_cast<double>(valueAt(p.y, p.x)) < threshold) {
                run.push_back(p);
            } else if (!run.empty()) {
                result.push_back(std::move(run));
                run.clear();
            }
        }
        if (!run.empty()) result.push_back(std::move(run));
    }
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void SegmentsExtractor::throwIfCancelled() const {
    if (cancelFlag && cancelFlag->load(std::memory_order_relaxed))
        TESSALY_FAIL(cv::Error::StsError, FailureKind::ComparisonCancelled);
}

Segments SegmentsExtractor::extract(const SimilarityMatrix& similarity, cv::Ptr<VideoSequenceData> dataRef,
                                    cv::Ptr<VideoSequenceData> dataQuery) {
    return extractWith(similarity, dataRef, dataQuery, [&](std::vector<SegmentIndices>& indices) {
        extractIndices(similarity, dataRef, dataQuery, indices);
    });
}

Segments SegmentsExtractor::extractWith(const SimilarityMatrix& similarity, cv::Ptr<VideoSequenceData> dataRef,
                                        cv::Ptr<VideoSequenceData> dataQuery,
                                        const std::function<void(std::vector<SegmentIndices>&)>& findIndices) {
    this->dataRef = dataRef;
    this->dataQuery = dataQuery;
    CV_Assert(!similarity.empty());
    std::vector<SegmentIndices> indices;
    findIndices(indices);
    if (!dataRef || !dataQuery) TESSALY_FAIL(cv::Error::StsBadArg, FailureKind::BothDocumentsRequired);
    Segments segments(dataRef->getMeta(), dataQuery->getMeta());
    indicesToSegments(indices, dataRef, dataQuery, segments);
    return segments;
}

void SegmentsExtractor::indicesToSegments(const std::vector<SegmentIndices>& indices,
                                          cv::Ptr<VideoSequenceData> dataRef, cv::Ptr<VideoSequenceData> dataQuery,
                                          Segments& segments) {
    if (!dataRef || !dataQuery) TESSALY_FAIL(cv::Error::StsBadArg, FailureKind::BothDocumentsRequired);
    CV_Assert(!dataRef->getKeyFrames().empty());
    CV_Assert(!dataQuery->getKeyFrames().empty());
    const KeyFrames refKeyFrames = dataRef->getKeyFrames();
    const KeyFrames queryKeyFrames = dataQuery->getKeyFrames();
    const auto inside = [](int index, const KeyFrames& list) {
        return index >= 0 && static_cast<size_t>(index) < list.size();
    };
    for (const SegmentIndices& idx : indices) {
        // A matrix computed from other keyframe lists than these would point past them.
        if (!inside(idx.refStart, refKeyFrames) || !inside(idx.refEnd, refKeyFrames) ||
            !inside(idx.queryStart, queryKeyFrames) || !inside(idx.queryEnd, queryKeyFrames))
            CV_Error(cv::Error::StsOutOfRange,
                     "Segment indices lie outside the keyframe lists; the similarity matrix belongs to other "
                     "sequences.");
        const int startRef = refKeyFrames[idx.refStart]->getFrameNumber();
        const int endRef = refKeyFrames[idx.refEnd]->getFrameNumber();
        const int startQuery = queryKeyFrames[idx.queryStart]->getFrameNumber();
        const int endQuery = queryKeyFrames[idx.queryEnd]->getFrameNumber();
        if (startRef < endRef && startQuery < endQuery)
            segments.add(cv::makePtr<Segment>(startRef, endRef, startQuery, endQuery));
    }
}

// ---------------------------------------------------------------------------------------------

NeedlemanWunschSegmentsExtractor::NeedlemanWunschSegmentsExtractor()
    : maxDeviation(5.0), similarityThreshold(0.3), minLength(5.0) {}

void NeedlemanWunschSegmentsExtractor::extractIndices(const SimilarityMatrix& similarity,
                                                      cv::Ptr<VideoSequenceData> /*dataRef*/,
                                                      cv::Ptr<VideoSequenceData> /*dataQuery*/,
                                                      std::vector<SegmentIndices>& indices) {
    const Alignment alignment = align(similarity);
    indices.insert(indices.end(), alignment.pieces.begin(), alignment.pieces.end());
}

Segments NeedlemanWunschSegmentsExtractor::extractWithAlignment(const SimilarityMatrix& similarity,
                                                                cv::Ptr<VideoSequenceData> dataRef,
                                                                cv::Ptr<VideoSequenceData> dataQuery,
                                                                Alignment& alignment) {
    return extractWith(similarity, dataRef, dataQuery, [&](std::vector<SegmentIndices>& indices) {
        alignment = align(similarity);
        indices = alignment.pieces;
    });
}

NeedlemanWunschSegmentsExtractor::Alignment NeedlemanWunschSegmentsExtractor::align(
    const SimilarityMatrix& similarity) const {
    // The normalised matrix is never stored: each row is normalised when the table fill
    // reaches it, and path cells when the cut reads them, with the same float arithmetic as
    // SimilarityMatrix::normalize. That saves a second matrix as large as the input.
    const DistanceNormalizer normalize(similarity);
    throwIfCancelled();
    return alignRows(
        similarity.rows, similarity.cols,
        [&](int i, float* buffer) {
            normalize.apply(similarity.ptr<float>(i), buffer, similarity.cols);
            return static_cast<const float*>(buffer);
        },
        [&](int y, int x) { return normalize(similarity.at<float>(y, x)); });
}

NeedlemanWunschSegmentsExtractor::Alignment NeedlemanWunschSegmentsExtractor::alignRows(
    int rows, int cols, const RowSource& normalizedRow, const CellSource& normalizedCell) const {
    Alignment alignment;
    alignment.path = alignmentPathOf(rows, cols, normalizedRow, [this] { throwIfCancelled(); });
    throwIfCancelled();
    std::vector<Path> paths = splitPaths(std::vector<Path>{alignment.path});
    throwIfCancelled();
    paths = filterPaths(paths, true);
    paths = cutPaths(paths, similarityThreshold, normalizedCell);
    paths = filterPaths(paths, false);
    for (const Path& p : paths)
        alignment.pieces.push_back(SegmentIndices{p.front().y, p.back().y, p.front().x, p.back().x});
    return alignment;
}

NeedlemanWunschSegmentsExtractor::Path NeedlemanWunschSegmentsExtractor::alignmentPath(
    const cv::Mat& normalized) const {
    SimilarityMatrix::checkValid(normalized);
    return alignmentPathOf(
        normalized.rows, normalized.cols, [&](int i, float*) { return normalized.ptr<float>(i); },
        [this] { throwIfCancelled(); });
}

int NeedlemanWunschSegmentsExtractor::farthestPoint(const Path& path, double& distance) {
    return farthestPointOf(path.data(), path.size(), distance);
}

// Splitting pieces again until none strays more than maxDeviation from its chord gives, in
// order, exactly the leaves of splitting each piece recursively, first piece first; a work
// stack does that in one walk instead of a pass over the whole list per level.
std::vector<NeedlemanWunschSegmentsExtractor::Path> NeedlemanWunschSegmentsExtractor::splitPaths(
    const std::vector<Path>& paths) const {
    std::vector<Path> result;
    std::vector<std::pair<size_t, size_t>> pending;  // [begin, end) ranges of one path
    for (const Path& path : paths) {
        pending.emplace_back(0, path.size());
        while (!pending.empty()) {
            const auto [begin, end] = pending.back();
            pending.pop_back();
            double distance = 0.0;
            const int k = farthestPointOf(path.data() + begin, end - begin, distance);
            if (k >= 0 && distance > maxDeviation) {
                pending.emplace_back(begin + k, end);  // the farthest point begins the second piece
                pending.emplace_back(begin, begin + k);
            } else {
                result.emplace_back(path.begin() + begin, path.begin() + end);
            }
        }
    }
    return result;
}

std::vector<NeedlemanWunschSegmentsExtractor::Path> NeedlemanWunschSegmentsExtractor::filterPaths(
    const std::vector<Path>& paths, bool angleTest) const {
    std::vector<Path> result;
    for (const Path& path : paths) {
        if (path.size() < MIN_PATH_POINTS) continue;
        if (!(static_cast<double>(path.size()) >= minLength || minLength < 0)) continue;
        if (angleTest) {
            const double dx = path.back().x - path.front().x;
            const double dy = path.back().y - path.front().y;
            // A vertical chord gives an infinite or undefined quotient and fails here.
            const double angle = std::atan(std::fabs(dy / dx));
            if (!(angle > MIN_DIAGONAL_ANGLE && angle < MAX_DIAGONAL_ANGLE)) continue;
        }
        result.push_back(path);
    }
    return result;
}

std::vector<NeedlemanWunschSegmentsExtractor::Path> NeedlemanWunschSegmentsExtractor::cutBySimilarity(
    const std::vector<Path>& paths, const cv::Mat& normalized) const {
    SimilarityMatrix::checkValid(normalized);
    return cutPaths(paths, similarityThreshold, [&](int y, int x) {
        if (y < 0 || y >= normalized.rows || x < 0 || x >= normalized.cols)
            CV_Error(cv::Error::StsOutOfRange, "A path point lies outside the normalised matrix.");
        return normalized.at<float>(y, x);
    });
}

}  // namespace tessaly
