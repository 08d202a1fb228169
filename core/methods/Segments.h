#pragma once

#include "video/VideoSequence.h"

#include <vector>

#include <opencv2/core.hpp>

namespace tessaly {

// One match: two inclusive frame ranges. Immutable after construction.
class Segment {
public:
    Segment(int startRef, int endRef, int startQuery, int endQuery);

    int getStartRef() const { return startRef; }
    int getEndRef() const { return endRef; }
    int getStartQuery() const { return startQuery; }
    int getEndQuery() const { return endQuery; }

private:
    int startRef;
    int startQuery;
    int endRef;
    int endQuery;
};

// The matches of one comparison with the meta records of both videos. Copies share segments.
class Segments : public std::vector<cv::Ptr<Segment>> {
public:
    Segments() = default;
    Segments(const VideoSequence::Meta& refMeta, const VideoSequence::Meta& queryMeta);

    void add(const cv::Ptr<Segment>& segment) { push_back(segment); }
    // Stable sort by startRef.
    void sort();

    VideoSequence::Meta getRefMeta() const { return refMeta; }
    VideoSequence::Meta getQueryMeta() const { return queryMeta; }

private:
    VideoSequence::Meta refMeta;
    VideoSequence::Meta queryMeta;
};

}  // namespace tessaly
