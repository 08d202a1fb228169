#pragma once

#include "archive/VideoRecord.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace tessaly {

// Shard files hold the samples of many videos in two parts: the index (the 128 coarse bits of
// the whole and of the reshaped hash of every sample, 32 bytes, and a bit per sample telling
// whether the picture has structure enough to match), which every search reads end to end, and
// the detail (everything a robust comparison reads), which only the verification of a
// candidate reads. Each video's index and detail carry a CRC-32C of their own, so a damaged
// stretch of a file costs that video alone. The layout is in the README.
constexpr std::uint32_t SHARD_FORMAT_VERSION = 1;

// The coarse bits of one sample as the index stores them.
struct IndexedSample {
    std::uint64_t wholeOdd, wholeEven, reshapedOdd, reshapedEven;
};
static_assert(sizeof(IndexedSample) == 32, "an indexed sample is 32 bytes");

// The index part of one video, pointing into the mapped file.
struct IndexView {
    std::uint64_t videoId = 0;
    std::size_t count = 0;
    const IndexedSample* samples = nullptr;
    const std::uint64_t* informative = nullptr;  // bit i of word i / 64
    bool isInformative(std::size_t i) const { return (informative[i / 64] >> (i % 64)) & 1u; }
};

IndexedSample indexedSampleOf(const HashSample& sample);

// The bytes of a shard holding `records`, in that order.
std::string encodeShard(const std::vector<VideoRecord>& records);

// A shard that cannot be opened at all; `systemError` is the errno of open(2), so that a search
// can tell a file deleted since the catalogue was read (ENOENT) from one it may not read.
class ShardOpenError : public cv::Exception {
public:
    ShardOpenError(const std::string& message, int systemError);
    int systemError;
};

// A shard file mapped read-only. Opening checks the head and the table of videos; each
// video's parts are checked when read. Raises cv::Exception naming the file when the head or
// table is unreadable, when the path is no regular file (a FIFO or device is refused without
// waiting on it), or when the shard comes from a newer version; ShardOpenError when open(2)
// fails.
class ShardReader {
public:
    explicit ShardReader(const std::string& path);
    ~ShardReader();
    ShardReader(const ShardReader&) = delete;
    ShardReader& operator=(const ShardReader&) = delete;

    const std::string& path() const { return filePath; }
    std::size_t videoCount() const { return entries.size(); }
    std::uint64_t videoIdAt(std::size_t i) const;
    std::size_t sampleCountAt(std::size_t i) const;
    std::uint64_t indexBytes() const;
    // The bytes video i takes in the file, its index and detail.
    std::uint64_t videoBytesAt(std::size_t i) const;

    // False with `problem` set when the video's index lies beyond the file's end or fails its
    // checksum.
    bool index(std::size_t i, IndexView& view, std::string& problem) const;
    // The whole record of video i, the same way; also false for values no analysis writes (see
    // recordFlaw).
    bool record(std::size_t i, VideoRecord& out, std::string& problem) const;
    // Gives the pages of video i's index back to the system once it has been searched: the
    // file stays mapped, and a search of thousands of hours keeps only what it is reading.
    void releaseIndex(std::size_t i) const;

private:
    struct Entry {
        std::uint64_t videoId, samples, indexOffset, indexBytes, detailOffset, detailBytes;
        std::uint32_t indexCrc, detailCrc;
        std::uint64_t reserved;
    };
    static_assert(sizeof(Entry) == 64, "a table entry is 64 bytes");
    bool within(std::uint64_t offset, std::uint64_t bytes) const;

    std::string filePath;
    const unsigned char* base = nullptr;
    std::size_t mappedBytes = 0;
    std::vector<Entry> entries;
    friend std::string encodeShard(const std::vector<VideoRecord>& records);
};

}  // namespace tessaly
