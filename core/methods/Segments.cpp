/*
 * Builds segments whose four frame numbers must all be non-negative, and orders a list of shared
 * segment pointers by where each starts in the reference video.
 */
#include "methods/Segments.h"

#include <algorithm>

namespace tessaly {

Segment::Segment(int startRef_, int endRef_, int startQuery_, int endQuery_) {
    const int startRef = startRef_, endRef = endRef_, startQuery = startQuery_, endQuery = endQuery_;
    // A negative frame number raises an OpenCV assertion error before any field is set.
    CV_Assert(startRef >= 0);
    CV_Assert(endRef >= 0);
    CV_Assert(startQuery >= 0);
    CV_Assert(endQuery >= 0);
    this->startRef = startRef;
    this->endRef = endRef;
    this->startQuery = startQuery;
    this->endQuery = endQuery;
}

Segments::Segments(const VideoSequence::Meta& refMeta_, const VideoSequence::Meta& queryMeta_)
    : refMeta(refMeta_), queryMeta(queryMeta_) {}

void Segments::sort() {
    // Stable, so segments with equal startRef keep their order of addition; a null entry fails the
    // assertion.
    std::stable_sort(begin(), end(), [](const cv::Ptr<Segment>& A, const cv::Ptr<Segment>& B) {
        CV_Assert(A != NULL);
        CV_Assert(B != NULL);
        return A->getStartRef() < B->getStartRef();
    });
}

}  // namespace tessaly
