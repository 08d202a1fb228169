#pragma once

#include "methods/robust/RobustMatcher.h"
#include "methods/Segments.h"
#include "documents/VideoSequenceData.h"
#include "analysis/VideoSequenceDataSource.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace tessaly {

// Samples per second of presentation time that the robust method describes.
constexpr double ROBUST_SAMPLING_RATE = 5.0;

// A data source that analyses videos for the robust method: the robust hash at
// ROBUST_SAMPLING_RATE samples per second; documents are read as for any other kind.
cv::Ptr<VideoSequenceDataSource> makeRobustDataSource();

// Raises a clear error naming both sides unless both documents hold robust hashes sampled
// at the same rate.
void requireRobustPair(const VideoSequenceData& reference, const VideoSequenceData& query);

struct RobustComparison {
    // Frame numbers of each video, as every other comparison gives them.
    Segments segments;
    // One per segment, in the same order, 0..1.
    std::vector<double> confidences;
    // One per segment: how many seconds of the reference a second of the query shows (1 for a
    // copy at its own speed, 1.5 for one played half as fast again).
    std::vector<double> speeds;
};

// The robust comparison of two analysed videos. `cancel` may be null; `progress` (may be
// empty) receives the share done, 0..1.
RobustComparison compareRobustly(const VideoSequenceData& reference, const VideoSequenceData& query,
                                 double sensitivity, const std::atomic<bool>* cancel = nullptr,
                                 const std::function<void(double)>& progress = {});

// The same with the reference side built beforehand from `reference` (any number of queries
// may search one).
RobustComparison compareRobustly(const VideoSequenceData& reference, const RobustReference& index,
                                 const VideoSequenceData& query, double sensitivity,
                                 const std::atomic<bool>* cancel = nullptr,
                                 const std::function<void(double)>& progress = {});

// The frames of both videos that a matched stretch of samples stands for, at its own speed or along
// its line; every method that matches robust hash samples reports its stretches through this.
cv::Ptr<Segment> segmentOfStretch(const SampleMatch& m, const KeyFrames& refKeyFrames,
                                  const VideoSequence::Meta& refMeta, const KeyFrames& queryKeyFrames,
                                  const VideoSequence::Meta& queryMeta);

// The hashes of a document's keyframes in order (one per sample).
std::vector<HashSample> hashSamplesOf(const KeyFrames& keyFrames);

}  // namespace tessaly
