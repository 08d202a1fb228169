/*
 * Writes, reads, copies and salvages shard files. Each file is a 64-byte head, then one 64-byte
 * table entry per video, then every video's index block, then every detail block, each block
 * checked by its own CRC-32C. `encodeShard` builds a whole file in memory from records.
 * `ShardBuilder` assembles one from `StoredParts` taken from other shards: first every index, then
 * every detail, then the table and head over zeroed room. `ShardReader` maps a file and checks the
 * head and table when opened, and each video's parts only when they are read. `ShardSalvage` skips
 * the head and keeps each table slot whose two parts pass their checksums.
 */
#include "archive/Shard.h"

#include "archive/Checksum.h"
#include "util/AtomicFile.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <random>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/core.hpp>

namespace tessaly {

namespace {

// The first eight bytes of every shard, compared by `hasShardMagic`, the reader and nothing else
// here.
constexpr char SHARD_MAGIC[8] = {'T', 'S', 'L', 'Y', 'S', 'H', 'R', 'D'};

// The head sits at offset 0 and is copied in and out with memcpy, so its field order is the
// file's. `reserved` is written as zero.
struct Head {
    char magic[8];
    std::uint32_t version;
    std::uint32_t videos;
    std::uint64_t fileBytes;
    std::uint64_t tableOffset;
    std::uint32_t tableCrc;
    std::uint32_t headCrc;  // of the 36 bytes before it
    std::uint64_t reserved[3];
};
static_assert(sizeof(Head) == 64, "the head is 64 bytes");
// 36 bytes: magic 8 + version 4 + videos 4 + fileBytes 8 + tableOffset 8 + tableCrc 4.
constexpr std::size_t HEAD_CHECKED_BYTES = offsetof(Head, headCrc);

// 64 sample bits per word, rounded up: 0 gives 0, 64 gives 1, 65 gives 2.
std::size_t bitmapWords(std::size_t samples) { return (samples + 63) / 64; }

// Holds the samples, then the bitmap that follows them. For example, 100 samples take 3200 + 2 × 8
// = 3216 bytes. A sample's bit is set when its structure reaches `RobustMatcher::MIN_STRUCTURE`.
std::string indexBlockOf(const VideoRecord& record) {
    const std::size_t n = record.samples.size();
    std::string block(n * sizeof(IndexedSample) + bitmapWords(n) * 8, '\0');
    auto* samples = reinterpret_cast<IndexedSample*>(block.data());
    std::vector<std::uint64_t> bits(bitmapWords(n), 0);
    for (std::size_t i = 0; i < n; ++i) {
        samples[i] = indexedSampleOf(record.samples[i]);
        if (record.samples[i].structure >= RobustMatcher::MIN_STRUCTURE) bits[i / 64] |= std::uint64_t(1) << (i % 64);
    }
    // With no samples the block is empty and nothing is copied.
    if (!bits.empty()) std::memcpy(block.data() + n * sizeof(IndexedSample), bits.data(), bits.size() * 8);
    return block;
}

// Without a kind given, the shard counts as damaged.
[[noreturn]] void raiseShard(const std::string& path, const std::string& problem,
                             ShardError::Kind kind = ShardError::Kind::Damaged) {
    throw ShardError(kind, "Shard " + path + " " + problem);
}

}  // namespace

// One generator, seeded once and shared by every caller. The mutex keeps concurrent calls from
// using its state at the same time. The 64-bit draw is zero-padded to 16 lowercase hex digits,
// giving the 23-character form `isWriterShardName` accepts.
std::string freshShardName(char prefix) {
    static std::mutex mutex;
    static std::mt19937_64 random{std::random_device{}()};
    std::lock_guard<std::mutex> lock(mutex);
    char name[64];
    std::snprintf(name, sizeof name, "%c%016llx.shard", prefix, static_cast<unsigned long long>(random()));
    return name;
}

bool isWriterShardName(const std::string& name) {
    // 23 = prefix 1 + digits 16 + ".shard" 6. Only lowercase hex passes, as `%016llx` prints it.
    if (name.size() != 1 + 16 + 6 || (name[0] != 'v' && name[0] != 'm')) return false;
    for (std::size_t i = 1; i <= 16; ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i])) && (name[i] < 'a' || name[i] > 'f')) return false;
    return name.compare(17, 6, ".shard") == 0;
}

bool hasShardMagic(const std::string& path) {
    // `O_NONBLOCK` keeps `open` from waiting on a FIFO. Any failure to open, stat or read eight
    // bytes, or a path that is not a regular file, gives false.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat info;
    char magic[sizeof SHARD_MAGIC];
    const bool shard = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                       ::pread(fd, magic, sizeof magic, 0) == static_cast<ssize_t>(sizeof magic) &&
                       std::memcmp(magic, SHARD_MAGIC, sizeof magic) == 0;
    ::close(fd);
    return shard;
}

// Derives from `cv::Exception`, so callers that catch that also catch shard errors.
ShardError::ShardError(Kind kind, const std::string& message)
    : cv::Exception(cv::Error::StsError, message, "ShardReader", __FILE__, __LINE__), kind(kind) {}

IndexedSample indexedSampleOf(const HashSample& sample) {
    return {sample.whole.words[0], sample.whole.words[2], sample.reshaped.words[0], sample.reshaped.words[2]};
}

// Every block is built first, so all sizes are known before any offset is assigned.
std::string encodeShard(const std::vector<VideoRecord>& records) {
    std::vector<std::string> indexBlocks, detailBlocks;
    for (const VideoRecord& record : records) {
        indexBlocks.push_back(indexBlockOf(record));
        detailBlocks.push_back(encodeRecord(record));
    }
    std::vector<ShardReader::Entry> table(records.size());
    // The first index block starts after the head and the table: with 3 videos, 64 + 3 × 64 = 256.
    std::uint64_t offset = sizeof(Head) + table.size() * sizeof(ShardReader::Entry);
    // All index parts first: a search reads them one after another.
    for (std::size_t i = 0; i < records.size(); ++i) {
        table[i].videoId = records[i].videoId;
        table[i].samples = records[i].samples.size();
        table[i].indexOffset = offset;
        table[i].indexBytes = indexBlocks[i].size();
        table[i].indexCrc = crc32c(indexBlocks[i].data(), indexBlocks[i].size());
        offset += indexBlocks[i].size();
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        table[i].detailOffset = offset;
        table[i].detailBytes = detailBlocks[i].size();
        table[i].detailCrc = crc32c(detailBlocks[i].data(), detailBlocks[i].size());
        table[i].reserved = 0;
        offset += detailBlocks[i].size();
    }
    // The `{}` zeroes the reserved words before the fields are set.
    Head head{};
    std::memcpy(head.magic, SHARD_MAGIC, sizeof SHARD_MAGIC);
    head.version = SHARD_FORMAT_VERSION;
    head.videos = static_cast<std::uint32_t>(records.size());
    head.fileBytes = offset;
    head.tableOffset = sizeof(Head);
    head.tableCrc = crc32c(table.data(), table.size() * sizeof(ShardReader::Entry));
    // Computed last, once every field it covers is final.
    head.headCrc = crc32c(&head, HEAD_CHECKED_BYTES);

    std::string out;
    out.reserve(offset);
    out.append(reinterpret_cast<const char*>(&head), sizeof head);
    out.append(reinterpret_cast<const char*>(table.data()), table.size() * sizeof(ShardReader::Entry));
    for (const std::string& block : indexBlocks) out += block;
    for (const std::string& block : detailBlocks) out += block;
    return out;
}

namespace {

// What a path that is not a regular file is, for the sentence that refuses it.
const char* fileKindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a file";
}

}  // namespace

// A file that is gone is as good as damaged for its videos; any other failure to open may pass.
ShardOpenError::ShardOpenError(const std::string& message, int systemError)
    : ShardError(systemError == ENOENT ? Kind::Damaged : Kind::CannotOpen, message), systemError(systemError) {}

// Steps, in order: open without waiting, refuse anything but a regular file, require room for the
// head, map the whole file, close the descriptor (the mapping outlives it), check magic, head CRC
// and version, then bounds-check, CRC-check and copy the table. Each video's parts are checked
// only by `index`, `record` or `storedParts`.
ShardReader::ShardReader(const std::string& path) : filePath(path) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer for ever; the flag changes nothing
    // for a regular file and is cleared once the file is known to be one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // errno is saved before the message is built, since building the message may change it.
        const int error = errno;
        throw ShardOpenError("Shard " + path + " cannot be opened: " + std::strerror(error) + ".", error);
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        raiseShard(path, std::string("cannot be read: ") + std::strerror(error) + ".", ShardError::Kind::CannotOpen);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        raiseShard(path, std::string("is ") + fileKindOf(info.st_mode) + ", not a regular file.");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // A file shorter than 64 bytes has no complete head to read.
    if (info.st_size < static_cast<off_t>(sizeof(Head))) {
        ::close(fd);
        raiseShard(path, "is truncated: its head is missing.");
    }
    mappedBytes = static_cast<std::size_t>(info.st_size);
    void* mapped = ::mmap(nullptr, mappedBytes, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED)
        raiseShard(path, std::string("cannot be mapped: ") + std::strerror(errno) + ".", ShardError::Kind::CannotOpen);
    base = static_cast<const unsigned char*>(mapped);
    ::madvise(mapped, mappedBytes, MADV_SEQUENTIAL);

    Head head;
    std::memcpy(&head, base, sizeof head);
    // Each failure after mapping unmaps first and clears `base`, because the destructor does not
    // run for a constructor that throws.
    const auto unmapAndRaise = [&](ShardError::Kind kind, const std::string& problem) {
        ::munmap(const_cast<unsigned char*>(base), mappedBytes);
        base = nullptr;
        raiseShard(path, problem, kind);
    };
    const auto fail = [&](const std::string& problem) { unmapAndRaise(ShardError::Kind::Damaged, problem); };
    // Magic is checked before the CRC, so a foreign file is reported as not a shard rather than as
    // damaged.
    if (std::memcmp(head.magic, SHARD_MAGIC, sizeof SHARD_MAGIC) != 0) fail("is not a shard file.");
    if (head.headCrc != crc32c(&head, HEAD_CHECKED_BYTES)) fail("is damaged: its head fails the checksum.");
    // Any version up to `SHARD_FORMAT_VERSION` is accepted here; only a higher one is refused, as
    // `Newer`.
    if (head.version > SHARD_FORMAT_VERSION)
        unmapAndRaise(ShardError::Kind::Newer, "was written by a newer version of Tessaly (shard format " + std::to_string(head.version) + ", this one reads up to " +
             std::to_string(SHARD_FORMAT_VERSION) + ").");
    // `videos` is 32 bits, so the product with 64 cannot overflow 64 bits.
    const std::uint64_t tableBytes = std::uint64_t(head.videos) * sizeof(Entry);
    if (!within(head.tableOffset, tableBytes)) fail("is truncated: its table of videos is incomplete.");
    if (head.tableCrc != crc32c(base + head.tableOffset, tableBytes))
        fail("is damaged: its table of videos fails the checksum.");
    entries.resize(head.videos);
    std::memcpy(entries.data(), base + head.tableOffset, tableBytes);
}

ShardReader::~ShardReader() {
    if (base) ::munmap(const_cast<unsigned char*>(base), mappedBytes);
}

// `at` throws `std::out_of_range` for `i >= videoCount()`, as every per-video accessor below does.
std::uint64_t ShardReader::videoIdAt(std::size_t i) const { return entries.at(i).videoId; }
std::size_t ShardReader::sampleCountAt(std::size_t i) const { return entries.at(i).samples; }

std::uint64_t ShardReader::videoBytesAt(std::size_t i) const {
    const Entry& e = entries.at(i);
    return e.indexBytes + e.detailBytes;
}

std::uint64_t ShardReader::indexBytes() const {
    std::uint64_t total = 0;
    // The bytes a full search of this shard reads.
    for (const Entry& e : entries) total += e.indexBytes;
    return total;
}

bool ShardReader::within(std::uint64_t offset, std::uint64_t bytes) const {
    // Compares `bytes` with what remains after `offset` instead of adding them, so huge values
    // cannot wrap. For example, with 1000 mapped bytes, offset 900 and 200 bytes are refused
    // because 200 > 100.
    return offset <= mappedBytes && bytes <= mappedBytes - offset;
}

bool ShardReader::index(std::size_t i, IndexView& view, std::string& problem) const {
    const Entry& e = entries.at(i);
    // A sample takes more than 32 bytes of the file: a count beyond that is damage, and
    // bounding it first keeps the size arithmetic below from wrapping.
    if (e.samples > mappedBytes / sizeof(IndexedSample)) {
        problem = "its index entry gives " + std::to_string(e.samples) + " samples, more than the file can hold";
        return false;
    }
    // Must equal what `indexBlockOf` writes: 100 samples require exactly 3216 bytes.
    const std::uint64_t expected = e.samples * sizeof(IndexedSample) + bitmapWords(e.samples) * 8;
    // An offset that is a multiple of 8 keeps the 64-bit sample and bitmap reads aligned, since
    // the mapping starts on a page.
    if (e.indexBytes != expected || e.indexOffset % 8 != 0) {
        problem = "its index entry is inconsistent";
        return false;
    }
    if (!within(e.indexOffset, e.indexBytes)) {
        problem = "its index lies beyond the end of the truncated file";
        return false;
    }
    if (crc32c(base + e.indexOffset, e.indexBytes) != e.indexCrc) {
        problem = "its index fails the checksum";
        return false;
    }
    view.videoId = e.videoId;
    view.count = e.samples;
    // The view points into the mapping and stays usable only while this reader exists.
    view.samples = reinterpret_cast<const IndexedSample*>(base + e.indexOffset);
    view.informative = reinterpret_cast<const std::uint64_t*>(base + e.indexOffset + e.samples * sizeof(IndexedSample));
    return true;
}

bool ShardReader::record(std::size_t i, VideoRecord& out, std::string& problem) const {
    const Entry& e = entries.at(i);
    // Checks run in order: bounds, CRC, sample count against the table, decoding, then
    // `recordFlaw`. The first to fail sets `problem`.
    if (!within(e.detailOffset, e.detailBytes)) {
        problem = "its samples lie beyond the end of the truncated file";
        return false;
    }
    if (crc32c(base + e.detailOffset, e.detailBytes) != e.detailCrc) {
        problem = "its samples fail the checksum";
        return false;
    }
    // The count stored in the detail must match the table's, so the detail agrees with the index
    // searched.
    if (recordSampleCount(base + e.detailOffset, e.detailBytes) != e.samples) {
        problem = "its samples do not agree with its index";
        return false;
    }
    try {
        out = decodeRecord(base + e.detailOffset, e.detailBytes, e.videoId);
    } catch (const cv::Exception&) {
        // A decode failure becomes a problem for this video alone, not an exception.
        problem = "its samples are malformed";
        return false;
    }
    // An empty flaw means the record is accepted; otherwise the flaw is the problem.
    problem = recordFlaw(out);
    return problem.empty();
}

void ShardReader::releaseIndex(std::size_t i) const {
    const Entry& e = entries.at(i);
    releaseRange(e.indexOffset, e.indexBytes);
}

// Gives whole pages of a stretch of the mapping back to the system; the file stays mapped.
void ShardReader::releaseRange(std::uint64_t offset, std::uint64_t bytes) const {
    if (!base || !within(offset, bytes)) return;
    const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // The start rounds up and the end rounds down, so only pages wholly inside the range are
    // dropped. For example, with 4096-byte pages, offset 100 and 10000 bytes, one page is dropped:
    // the one from 4096 to 8192.
    const auto first = (reinterpret_cast<std::uintptr_t>(base) + offset + page - 1) / page * page;
    const auto last = (reinterpret_cast<std::uintptr_t>(base) + offset + bytes) / page * page;
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

// Runs the index checks plus bounds and CRC for the detail, but does not decode the detail; the
// parts are copied byte for byte. The detail size must also be a multiple of 8.
bool ShardReader::storedParts(std::size_t i, StoredParts& out, std::string& problem) const {
    const Entry& e = entries.at(i);
    const std::uint64_t expected = e.samples * sizeof(IndexedSample) + bitmapWords(e.samples) * 8;
    if (e.samples > mappedBytes || e.indexBytes != expected || e.indexOffset % 8 != 0 || e.detailBytes % 8 != 0) {
        problem = "its table entry is inconsistent";
        return false;
    }
    if (!within(e.indexOffset, e.indexBytes) || !within(e.detailOffset, e.detailBytes)) {
        problem = "its samples lie beyond the end of the truncated file";
        return false;
    }
    if (crc32c(base + e.indexOffset, e.indexBytes) != e.indexCrc) {
        problem = "its index fails the checksum";
        return false;
    }
    if (crc32c(base + e.detailOffset, e.detailBytes) != e.detailCrc) {
        problem = "its samples fail the checksum";
        return false;
    }
    // Both pointers are into this reader's mapping.
    out = {e.videoId, e.samples, base + e.indexOffset, e.indexBytes, e.indexCrc,
           base + e.detailOffset, e.detailBytes, e.detailCrc};
    return true;
}

void ShardReader::releaseDetail(std::size_t i) const {
    const Entry& e = entries.at(i);
    releaseRange(e.detailOffset, e.detailBytes);
}

// `indexed` and `detailed` count the parts copied so far. They mark which phase the builder is in
// and which table entry comes next.
struct ShardBuilder::Impl {
    Impl(const std::string& path, std::size_t videos)
        : file(path, "the shard " + path), table(videos) {
        // Room for the head and the table, filled in once every part is in place.
        const std::string room(sizeof(Head) + videos * sizeof(ShardReader::Entry), '\0');
        // The zeroed room makes the first index part start at 64 + 64 × videos, the same offset
        // `encodeShard` uses.
        file.append(room.data(), room.size());
    }
    AtomicFileBuilder file;
    std::vector<ShardReader::Entry> table;
    std::size_t indexed = 0, detailed = 0;
};

ShardBuilder::ShardBuilder(const std::string& path, std::size_t videos) : impl(std::make_unique<Impl>(path, videos)) {}

ShardBuilder::~ShardBuilder() = default;

void ShardBuilder::copyIndex(const ShardReader::StoredParts& parts) {
    // Every index part must come before any detail part, and no more than `videos` of them.
    CV_Assert(impl->indexed < impl->table.size() && impl->detailed == 0);
    ShardReader::Entry& e = impl->table[impl->indexed++];
    e = {};
    e.videoId = parts.videoId;
    e.samples = parts.samples;
    // The file's current size is where the appended part will begin.
    e.indexOffset = impl->file.size();
    e.indexBytes = parts.indexBytes;
    e.indexCrc = parts.indexCrc;
    // Detail size and CRC are recorded now, so `copyDetail` can check that it receives the same
    // video's detail.
    e.detailBytes = parts.detailBytes;
    e.detailCrc = parts.detailCrc;
    impl->file.append(parts.index, parts.indexBytes);
}

void ShardBuilder::copyDetail(const ShardReader::StoredParts& parts) {
    CV_Assert(impl->indexed == impl->table.size() && impl->detailed < impl->table.size());
    ShardReader::Entry& e = impl->table[impl->detailed++];
    // The parts must come in the order their index parts came.
    CV_Assert(e.videoId == parts.videoId && e.detailBytes == parts.detailBytes && e.detailCrc == parts.detailCrc);
    // The detail's offset is known only once every index part and every earlier detail is in.
    e.detailOffset = impl->file.size();
    impl->file.append(parts.detail, parts.detailBytes);
}

std::uint64_t ShardBuilder::finish() {
    // Every video's detail must be in before the table can be written.
    CV_Assert(impl->detailed == impl->table.size());
    Head head{};
    std::memcpy(head.magic, SHARD_MAGIC, sizeof SHARD_MAGIC);
    head.version = SHARD_FORMAT_VERSION;
    head.videos = static_cast<std::uint32_t>(impl->table.size());
    head.fileBytes = impl->file.size();
    head.tableOffset = sizeof(Head);
    head.tableCrc = crc32c(impl->table.data(), impl->table.size() * sizeof(ShardReader::Entry));
    head.headCrc = crc32c(&head, HEAD_CHECKED_BYTES);
    // The table and head go over the zeroed room, the head last.
    impl->file.writeAt(sizeof(Head), impl->table.data(), impl->table.size() * sizeof(ShardReader::Entry));
    impl->file.writeAt(0, &head, sizeof head);
    // The size is taken before `commit`, which ends the builder's work on the file.
    const std::uint64_t bytes = impl->file.size();
    impl->file.commit();
    return bytes;
}

// Opens and maps like the reader, but never reads the head. A failure to open counts as
// `CannotOpen` whatever the errno, and any unusable file as damaged.
ShardSalvage::ShardSalvage(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) raiseShard(path, std::string("cannot be opened: ") + std::strerror(errno) + ".", ShardError::Kind::CannotOpen);
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < static_cast<off_t>(sizeof(Head))) {
        ::close(fd);
        raiseShard(path, "holds nothing that can be read.");
    }
    mappedBytes = static_cast<std::size_t>(info.st_size);
    void* mapped = ::mmap(nullptr, mappedBytes, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED)
        raiseShard(path, std::string("cannot be mapped: ") + std::strerror(errno) + ".", ShardError::Kind::CannotOpen);
    base = static_cast<const unsigned char*>(mapped);
    const auto within = [this](std::uint64_t offset, std::uint64_t bytes) {
        return offset <= mappedBytes && bytes <= mappedBytes - offset;
    };
    // Shrinks to the lowest index offset found, since the table cannot extend into the parts it
    // points to.
    std::uint64_t tableEnd = mappedBytes;
    for (std::uint64_t slot = sizeof(Head); slot + sizeof(ShardReader::Entry) <= tableEnd; slot += sizeof(ShardReader::Entry)) {
        ShardReader::Entry e;
        std::memcpy(&e, base + slot, sizeof e);
        // Plausibility is checked before any CRC is computed, so an offset or size read from a
        // damaged slot never leads the CRC outside the mapping. The index must also begin after
        // this slot.
        const bool plausible = e.samples <= mappedBytes &&
                               e.indexBytes == e.samples * sizeof(IndexedSample) + bitmapWords(e.samples) * 8 &&
                               e.indexOffset % 8 == 0 && e.indexOffset >= slot + sizeof e && within(e.indexOffset, e.indexBytes) &&
                               within(e.detailOffset, e.detailBytes);
        // A slot that fails is skipped and the scan goes on, so one damaged entry does not hide
        // later ones.
        if (!plausible || crc32c(base + e.indexOffset, e.indexBytes) != e.indexCrc ||
            crc32c(base + e.detailOffset, e.detailBytes) != e.detailCrc)
            continue;
        found.push_back({e.videoId, e.samples, base + e.indexOffset, e.indexBytes, e.indexCrc, base + e.detailOffset,
                         e.detailBytes, e.detailCrc});
        // For example, if the first sound entry's index begins at 256, the scan stops after the
        // slot at 192, so slots 64, 128 and 192 are all that are tried.
        tableEnd = std::min(tableEnd, e.indexOffset);
    }
}

ShardSalvage::~ShardSalvage() {
    if (base) ::munmap(const_cast<unsigned char*>(base), mappedBytes);
}

}  // namespace tessaly
