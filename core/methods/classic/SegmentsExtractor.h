#pragma once

#include "methods/Segments.h"
#include "methods/classic/SimilarityMatrix.h"
#include "documents/VideoSequenceData.h"

#include <atomic>
#include <functional>
#include <vector>

#include <opencv2/core.hpp>

namespace tessaly {

// A match as keyframe positions: reference start and end, then query start and end.
struct SegmentIndices {
    int refStart;
    int refEnd;
    int queryStart;
    int queryEnd;
};

class SegmentsExtractor {
public:
    Segments extract(const SimilarityMatrix& similarity, cv::Ptr<VideoSequenceData> dataRef,
                     cv::Ptr<VideoSequenceData> dataQuery);

    // When set, extraction checks the flag between its steps and gives up with a
    // cv::Exception once it is true. The flag must outlive the extraction.
    void setCancelFlag(const std::atomic<bool>* flag) { cancelFlag = flag; }

    virtual void extractIndices(const SimilarityMatrix& similarity, cv::Ptr<VideoSequenceData> dataRef,
                                cv::Ptr<VideoSequenceData> dataQuery, std::vector<SegmentIndices>& indices) = 0;

    void indicesToSegments(const std::vector<SegmentIndices>& indices, cv::Ptr<VideoSequenceData> dataRef,
                           cv::Ptr<VideoSequenceData> dataQuery, Segments& segments);

protected:
    void throwIfCancelled() const;
    // extract() with the indices found by `findIndices`: the checks and the conversion to
    // frame ranges live here once.
    Segments extractWith(const SimilarityMatrix& similarity, cv::Ptr<VideoSequenceData> dataRef,
                         cv::Ptr<VideoSequenceData> dataQuery,
                         const std::function<void(std::vector<SegmentIndices>&)>& findIndices);

    cv::Ptr<VideoSequenceData> dataRef;
    cv::Ptr<VideoSequenceData> dataQuery;
    const std::atomic<bool>* cancelFlag = nullptr;
};

// Global alignment of the two keyframe sequences, split into straight diagonal pieces that are
// cut where keyframes stop looking alike.
class NeedlemanWunschSegmentsExtractor : public SegmentsExtractor {
public:
    typedef std::vector<cv::Point> Path;

    // The alignment path and the pieces cut from it.
    struct Alignment {
        Path path;
        std::vector<SegmentIndices> pieces;
    };

    NeedlemanWunschSegmentsExtractor();

    void setMaxDeviation(double value) { maxDeviation = value; }
    void setSimilarityThreshold(double value) { similarityThreshold = value; }
    void setMinLength(double value) { minLength = value; }

    void extractIndices(const SimilarityMatrix& similarity, cv::Ptr<VideoSequenceData> dataRef,
                        cv::Ptr<VideoSequenceData> dataQuery, std::vector<SegmentIndices>& indices) override;

    // The alignment of a (not normalised) similarity matrix and its pieces, from one run.
    Alignment align(const SimilarityMatrix& similarity) const;
    // align() over normalised distances that are never held whole: `normalizedRow(i, buffer)`
    // gives row i (it may fill and return `buffer`, `cols` floats), rows in order from 0;
    // `normalizedCell(y, x)` gives one cell, for the cells of the path.
    using RowSource = std::function<const float*(int, float*)>;
    using CellSource = std::function<float(int, int)>;
    Alignment alignRows(int rows, int cols, const RowSource& normalizedRow, const CellSource& normalizedCell) const;
    // extract() that also hands back the alignment it cut the segments from.
    Segments extractWithAlignment(const SimilarityMatrix& similarity, cv::Ptr<VideoSequenceData> dataRef,
                                  cv::Ptr<VideoSequenceData> dataQuery, Alignment& alignment);

    // The alignment path through a normalised matrix, from the top row or left column to the
    // bottom-right cell.
    Path alignmentPath(const cv::Mat& normalized) const;
    // Index of the interior point farthest from the chord (-1 when none) and its distance.
    static int farthestPoint(const Path& path, double& distance);
    std::vector<Path> splitPaths(const std::vector<Path>& paths) const;
    std::vector<Path> filterPaths(const std::vector<Path>& paths, bool angleTest) const;
    std::vector<Path> cutBySimilarity(const std::vector<Path>& paths, const cv::Mat& normalized) const;

private:
    double maxDeviation;
    double similarityThreshold;
    double minLength;
};

}  // namespace tessaly
