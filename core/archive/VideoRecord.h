#pragma once

#include "documents/VideoSequenceData.h"
#include "methods/robust/RobustMatcher.h"
#include "video/VideoSequence.h"

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace tessaly {

// What an archive keeps of one analysed video: everything the robust comparison reads from
// its document, and nothing else.
struct VideoRecord {
    std::uint64_t videoId = 0;
    VideoSequence::Meta meta;
    double samplingRate = 0.0;
    std::vector<int> frameNumbers;
    std::vector<HashSample> samples;

    double durationSeconds() const;
};

// The record of a robust document; raises a clear error for a document of another method or of
// another sampling rate than the robust method analyses at.
VideoRecord recordFromData(const VideoSequenceData& data, std::uint64_t videoId);
// The document again, as the robust comparison reads it (the same keyframes, frame numbers,
// sampling rate and meta data).
cv::Ptr<VideoSequenceData> dataFromRecord(const VideoRecord& record);

// Packed binary form of a record: the shards' detail block, and how MPI ranks pass a query on.
std::string encodeRecord(const VideoRecord& record);
// Raises cv::Exception when the bytes are not a record (a block of another length than its
// sample count gives is none).
VideoRecord decodeRecord(const void* data, std::size_t bytes, std::uint64_t videoId);
// The sample count a packed record gives in its head, UINT64_MAX when the bytes are too few.
std::uint64_t recordSampleCount(const void* data, std::size_t bytes);

// What is wrong with a decoded record, as a phrase ("its frame rate nan lies outside ..."), or
// empty: the bounds a document read from disk is held to (VideoSequenceData::
// refuseImpossibleValues), and the robust method's sampling rate, which every search compares
// the archived samples at.
std::string recordFlaw(const VideoRecord& record);

}  // namespace tessaly
