#pragma once

#include "archive/VideoRecord.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace tessaly {

// Shard files hold the samples of many videos in two parts: the index (the 128 coarse bits of
// the whole and of the reshaped hash of every sample, 32 bytes, and a bit per sample telling
// whether the picture has structure enough to match), which every search reads end to end, and
// the detail (everything a robust comparison reads), which only the verification of a
// candidate reads. Each video's index and detail carry a CRC-32C of their own, so a damaged
// stretch of a file costs that video alone. The layout is in docs/archive-format.md.
//
// Format 2 adds to a video's detail the table of the gaps of its clock, from which with the frame
// numbers its presentation times follow. Writers give a shard format 2 only when one of its
// videos has gaps, so that readers of format 1, which would take the longer detail for damage,
// refuse just those shards by their version and read every other shard as before.
constexpr std::uint32_t SHARD_FORMAT_VERSION = 2;
constexpr std::uint32_t SHARD_FORMAT_WITHOUT_GAPS = 1;

// A shard that cannot be read: `kind` tells a file that cannot be opened now (which may pass)
// from one whose content is damaged or missing and one written by a newer version.
class ShardError : public cv::Exception {
public:
    enum class Kind { CannotOpen, Damaged, Newer };
    ShardError(Kind kind, const std::string& message);
    Kind kind;
};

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

// A new name for a shard file a writer makes: `prefix` ('v' for one video, 'm' for a merge), 16
// random hexadecimal digits, ".shard".
std::string freshShardName(char prefix);
// Whether `name` has that form: the only shard files a writer ever deletes.
bool isWriterShardName(const std::string& name);
// Whether the file begins as a shard file does (read without waiting on a FIFO or a device).
bool hasShardMagic(const std::string& path);

// The bytes of a shard holding `records`, in that order.
std::string encodeShard(const std::vector<VideoRecord>& records);

// A shard that cannot be opened at all; `systemError` is the errno of open(2), so that a search
// can tell a file deleted since the catalogue was read (ENOENT) from one it may not read.
class ShardOpenError : public ShardError {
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

    // Video i's two parts as stored, for copying them to another shard unchanged: false with
    // `problem` set when either lies beyond the file's end or fails its checksum.
    struct StoredParts {
        std::uint64_t videoId = 0, samples = 0;
        const unsigned char* index = nullptr;
        std::uint64_t indexBytes = 0;
        std::uint32_t indexCrc = 0;
        const unsigned char* detail = nullptr;
        std::uint64_t detailBytes = 0;
        std::uint32_t detailCrc = 0;
    };
    bool storedParts(std::size_t i, StoredParts& out, std::string& problem) const;
    // Gives the pages of video i's detail back to the system, as releaseIndex does.
    void releaseDetail(std::size_t i) const;

private:
    struct Entry {
        std::uint64_t videoId, samples, indexOffset, indexBytes, detailOffset, detailBytes;
        std::uint32_t indexCrc, detailCrc;
        std::uint64_t reserved;
    };
    static_assert(sizeof(Entry) == 64, "a table entry is 64 bytes");
    bool within(std::uint64_t offset, std::uint64_t bytes) const;
    void releaseRange(std::uint64_t offset, std::uint64_t bytes) const;

    std::string filePath;
    const unsigned char* base = nullptr;
    std::size_t mappedBytes = 0;
    std::vector<Entry> entries;
    friend std::string encodeShard(const std::vector<VideoRecord>& records);
    friend class ShardBuilder;
    friend class ShardSalvage;
};

// What can still be read of a shard whose head or table is damaged. Each 64-byte slot after the
// head is taken as a table entry when the index and detail parts it points to both pass their
// checksums (two CRC-32C over the parts, so a damaged slot is all but never taken for a sound
// one); the table ends where the first part begins. The parts found point into the mapped file.
class ShardSalvage {
public:
    explicit ShardSalvage(const std::string& path);
    ~ShardSalvage();
    ShardSalvage(const ShardSalvage&) = delete;
    ShardSalvage& operator=(const ShardSalvage&) = delete;

    const std::vector<ShardReader::StoredParts>& parts() const { return found; }

private:
    const unsigned char* base = nullptr;
    std::size_t mappedBytes = 0;
    std::vector<ShardReader::StoredParts> found;
};

// Writes a shard of videos copied from other shards without holding them in memory: the number
// of videos is known first, then every index part is copied, then every detail part, each
// checked against its checksum on the way; the head and table are written last and the file is
// put in place whole (see AtomicFileBuilder). Copying keeps every byte of a video's parts.
class ShardBuilder {
public:
    ShardBuilder(const std::string& path, std::size_t videos);
    ~ShardBuilder();
    ShardBuilder(const ShardBuilder&) = delete;
    ShardBuilder& operator=(const ShardBuilder&) = delete;

    // Index parts first, in the order the videos will have; then detail parts in the same order.
    void copyIndex(const ShardReader::StoredParts& parts);
    void copyDetail(const ShardReader::StoredParts& parts);
    // Writes the table and head and puts the file in place; its size in bytes.
    std::uint64_t finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace tessaly
