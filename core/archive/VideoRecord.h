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

// The record of a robust document; raises a clear error for a document of another method.
VideoRecord recordFromData(const VideoSequenceData& data, std::uint64_t videoId);
// The document again, as the robust comparison reads it (the same keyframes, frame numbers,
// sampling rate and meta data).
cv::Ptr<VideoSequenceData> dataFromRecord(const VideoRecord& record);

// Packed binary form of a record: the shards' detail block, and how MPI ranks pass a query on.
std::string encodeRecord(const VideoRecord& record);
// Raises cv::Exception when the bytes are not a record.
VideoRecord decodeRecord(const void* data, std::size_t bytes, std::uint64_t videoId);

}  // namespace tessaly
