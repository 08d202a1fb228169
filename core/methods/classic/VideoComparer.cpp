#include "methods/classic/VideoComparer.h"

#include "util/ParallelFor.h"
#include "util/Failure.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaly {

void VideoComparer::throwIfCancelled() const {
    if (cancelFlag && cancelFlag->load(std::memory_order_relaxed))
        TESSALY_FAIL(cv::Error::StsError, FailureKind::ComparisonCancelled);
}

SimilarityMatrix VideoComparer::compare(const KeyFrames& reference, const KeyFrames& query) {
    if (reference.empty())
        TESSALY_FAIL(cv::Error::StsBadArg, FailureKind::ReferenceWithoutKeyFrames);
    if (query.empty())
        TESSALY_FAIL(cv::Error::StsBadArg, FailureKind::QueryWithoutKeyFrames);
    return doCompare(reference, query);
}

namespace {

// The byte vectors of every descriptor when all of them can go through the bulk kernels: one
// row of CV_8U each, all of `length` elements. A keyframe without descriptor also sends the
// comparison the pair-by-pair way, which raises its error at the same pair as ever.
bool collectByteVectors(const KeyFrames& keyFrames, int length, std::vector<const uint8_t*>& rows) {
    rows.clear();
    rows.reserve(keyFrames.size());
    for (const cv::Ptr<KeyFrame>& keyFrame : keyFrames) {
        cv::Ptr<FrameDescriptor> descriptor;
        try {
            descriptor = keyFrame->getDescriptor();
        } catch (const cv::Exception&) {
            return false;
        }
        if (!descriptor->isVector() || !dynamic_cast<const VectorFrameDescriptor*>(descriptor.get())) return false;
        const cv::Mat& v = descriptor->getVector();
        if (v.type() != CV_8UC1 || v.dims != 2 || v.rows != 1 || v.cols != length) return false;
        rows.push_back(v.ptr<uint8_t>());
    }
    return true;
}

int firstVectorLength(const KeyFrames& keyFrames) {
    try {
        const cv::Ptr<FrameDescriptor> first = keyFrames.front()->getDescriptor();
        return first->isVector() ? first->getVector().cols : 0;
    } catch (const cv::Exception&) {
        return 0;
    }
}

SimilarityMatrix wrap(const cv::Mat& m) {
    SimilarityMatrix result;
    result.cv::Mat::operator=(m);
    return result;
}

}  // namespace

bool keyFrameByteVectors(const KeyFrames& keyFrames, int& length, std::vector<const uint8_t*>& rows) {
    if (keyFrames.empty()) return false;
    length = firstVectorLength(keyFrames);
    return length >= 1 && length <= MAX_BULK_VECTOR_LENGTH && collectByteVectors(keyFrames, length, rows);
}

SimilarityMatrix BruteForceVideoComparer::doCompare(const KeyFrames& reference, const KeyFrames& query) {
    const int descriptorCountA = static_cast<int>(reference.size());
    const int descriptorCountB = static_cast<int>(query.size());
    CV_Assert(descriptorCountA >= 0);
    CV_Assert(descriptorCountB >= 0);
    if (descriptorCountA == 0 || descriptorCountB == 0)
        TESSALY_FAIL(cv::Error::StsBadArg, FailureKind::OneVideoWithoutFrames);
    if (reference.front()->getDescriptor()->getType() != query.front()->getDescriptor()->getType())
        TESSALY_FAIL(cv::Error::StsBadArg, FailureKind::DescriptorTypesDiffer);
    throwIfCancelled();

    const int length = firstVectorLength(reference);
    if (length >= 1 && length <= MAX_BULK_VECTOR_LENGTH) {
        SimilarityMatrix result = compareVectors(reference, query, length);
        if (!result.empty()) return result;
    }
    return compareEachPair(reference, query);
}

// Empty when some descriptor is not a byte vector of `length` elements.
SimilarityMatrix BruteForceVideoComparer::compareVectors(const KeyFrames& reference, const KeyFrames& query,
                                                         int length) {
    std::vector<const uint8_t*> refRows, queryRows;
    if (!collectByteVectors(reference, length, refRows) || !collectByteVectors(query, length, queryRows))
        return SimilarityMatrix();
    cv::Mat distances;
    const bool complete = byteVectorL2Distances(refRows, queryRows, length, distances, fastestByteL2Kernel(),
                                                comparisonThreadCount(), cancelFlag);
    if (!complete) throwIfCancelled();
    return wrap(distances);
}

// Every pair through FrameDescriptor::distance, rows shared out among the cores. Errors come
// out exactly as a single thread walking the rows in order would raise them: the failure of
// the lowest row wins, and rows after it are not started.
SimilarityMatrix BruteForceVideoComparer::compareEachPair(const KeyFrames& reference, const KeyFrames& query) {
    const int rows = static_cast<int>(reference.size());
    const int cols = static_cast<int>(query.size());
    cv::Mat distances(rows, cols, CV_32FC1, cv::Scalar(FLT_MAX));

    std::atomic<int> failedRow{INT_MAX};
    std::exception_ptr failure;
    std::mutex failureLock;

    const auto row = [&](int i) {
        if (i > failedRow.load(std::memory_order_relaxed)) return;
        try {
            const cv::Ptr<FrameDescriptor> a = reference[i]->getDescriptor();
            float* dst = distances.ptr<float>(i);
            for (int j = 0; j < cols; ++j) dst[j] = static_cast<float>(a->distance(*query[j]->getDescriptor()));
        } catch (...) {
            std::lock_guard<std::mutex> lock(failureLock);
            if (i < failedRow.load(std::memory_order_relaxed)) {
                failedRow.store(i, std::memory_order_relaxed);
                failure = std::current_exception();
            }
        }
    };
    const bool complete = parallelFor(rows, comparisonThreadCount(), row, cancelFlag);

    if (!complete) throwIfCancelled();
    if (failure) std::rethrow_exception(failure);
    return wrap(distances);
}

}  // namespace tessaly
