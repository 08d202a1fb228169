// Shards keep every field a robust comparison reads, bit for bit, and the candidate stage finds
// a copy in every view the matcher compares (as is, mirrored, reshaped) while passing over
// unrelated footage.
#include "SceneFootage.h"
#include "TestSupport.h"

#include "archive/CandidateIndex.h"
#include "archive/Checksum.h"
#include "archive/Shard.h"
#include "archive/VideoRecord.h"
#include "methods/robust/RobustHashDescriptor.h"
#include "report/PresentationTimes.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <random>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

using namespace tessaly;

HashSample randomSample(std::mt19937_64& random) {
    HashSample s;
    for (auto* h : {&s.whole, &s.reshaped, &s.between})
        for (auto& w : h->words) w = random();
    s.structure = std::uniform_real_distribution<double>(0.0, 20.0)(random);
    return s;
}

VideoRecord randomRecord(std::uint64_t id, std::size_t samples, unsigned seed) {
    std::mt19937_64 random(seed);
    VideoRecord r;
    r.videoId = id;
    r.meta.fps = 29.97;
    r.meta.length = static_cast<int>(samples * 6 + 3);
    r.samplingRate = 5.0;
    for (std::size_t i = 0; i < samples; ++i) {
        r.samples.push_back(randomSample(random));
        r.frameNumbers.push_back(static_cast<int>(i * 6));
    }
    return r;
}

// The records of the format-1 shard kept in tests/data/archive, made without a random
// distribution (whose values the standard leaves to each library): a steady clip and one whose
// frames come at a variable rate (the frame numbers of its samples crowd, then spread).
std::uint64_t mixed(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

VideoRecord formatOneRecord(std::uint64_t id, std::vector<int> frames, double fps, int length) {
    VideoRecord r;
    r.videoId = id;
    r.meta.fps = fps;
    r.meta.length = length;
    r.samplingRate = 5.0;
    r.frameNumbers = std::move(frames);
    for (std::size_t i = 0; i < r.frameNumbers.size(); ++i) {
        HashSample s;
        std::uint64_t seed = id * 1000 + i * 16;
        for (auto* h : {&s.whole, &s.reshaped, &s.between})
            for (auto& w : h->words) w = mixed(seed++);
        s.structure = double(i % 7) * 2.5;
        r.samples.push_back(s);
    }
    return r;
}

std::vector<VideoRecord> formatOneRecords() {
    return {formatOneRecord(4, {0, 5, 10, 15, 20, 25, 30, 35}, 25.0, 40),
            formatOneRecord(11, {0, 1, 2, 3, 4, 5, 10, 15, 20, 21, 22, 23, 24}, 25.0, 27)};
}

void expectSameRecord(const VideoRecord& a, const VideoRecord& b) {
    EXPECT_EQ(a.videoId, b.videoId);
    EXPECT_EQ(a.meta.fps, b.meta.fps);
    EXPECT_EQ(a.meta.length, b.meta.length);
    EXPECT_EQ(a.samplingRate, b.samplingRate);
    EXPECT_EQ(a.frameNumbers, b.frameNumbers);
    ASSERT_EQ(a.gaps.size(), b.gaps.size());
    for (std::size_t i = 0; i < a.gaps.size(); ++i) {
        EXPECT_EQ(a.gaps[i].frame, b.gaps[i].frame);
        EXPECT_EQ(a.gaps[i].seconds, b.gaps[i].seconds);
    }
    ASSERT_EQ(a.samples.size(), b.samples.size());
    for (std::size_t i = 0; i < a.samples.size(); ++i) {
        EXPECT_EQ(a.samples[i].whole, b.samples[i].whole);
        EXPECT_EQ(a.samples[i].reshaped, b.samples[i].reshaped);
        EXPECT_EQ(a.samples[i].between, b.samples[i].between);
        EXPECT_EQ(a.samples[i].structure, b.samples[i].structure);
    }
}

TEST(ArchiveShard, KeepsEveryVideoBitForBit) {
    // Bitmap edges: none, one, a full word, a word and one.
    const std::vector<VideoRecord> records = {randomRecord(7, 0, 1), randomRecord(8, 1, 2), randomRecord(9, 64, 3),
                                              randomRecord(12, 65, 4)};
    const test::TempDir dir;
    const std::string path = dir.file("s.shard");
    { std::ofstream(path, std::ios::binary) << encodeShard(records); }
    const ShardReader reader(path);
    ASSERT_EQ(reader.videoCount(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        VideoRecord back;
        std::string problem;
        ASSERT_TRUE(reader.record(i, back, problem)) << problem;
        expectSameRecord(back, records[i]);
        IndexView view;
        ASSERT_TRUE(reader.index(i, view, problem)) << problem;
        ASSERT_EQ(view.count, records[i].samples.size());
        for (std::size_t k = 0; k < view.count; ++k) {
            EXPECT_EQ(view.samples[k].wholeOdd, records[i].samples[k].whole.words[0]);
            EXPECT_EQ(view.samples[k].reshapedEven, records[i].samples[k].reshaped.words[2]);
            EXPECT_EQ(view.isInformative(k), records[i].samples[k].structure >= RobustMatcher::MIN_STRUCTURE);
        }
    }
}

TEST(ArchiveShard, DocumentsComeBackAsTheComparisonReadsThem) {
    const VideoRecord record = randomRecord(3, 40, 9);
    const cv::Ptr<VideoSequenceData> data = dataFromRecord(record);
    expectSameRecord(recordFromData(*data, 3), record);
    // The packed record, as MPI ranks pass a query on.
    const std::string bytes = encodeRecord(record);
    expectSameRecord(decodeRecord(bytes.data(), bytes.size(), 3), record);
    EXPECT_THROW(decodeRecord(bytes.data(), bytes.size() / 2, 3), cv::Exception);
}

TEST(ArchiveShard, ANewerFormatIsRefusedByName) {
    std::string bytes = encodeShard({randomRecord(1, 5, 1)});
    bytes[8] = SHARD_FORMAT_VERSION + 1;  // version
    const test::TempDir dir;
    { std::ofstream(dir.file("s.shard"), std::ios::binary) << bytes; }
    try {
        ShardReader reader(dir.file("s.shard"));
        FAIL() << "opened";
    } catch (const cv::Exception& e) {
        // The head's checksum covers the version: a changed byte reads as damage unless the
        // writer really was newer; both are refused with the file's name.
        EXPECT_NE(e.err.find(dir.file("s.shard")), std::string::npos) << e.err;
    }
    // Written so by a newer writer: refused as such, and left alone by every writer.
    const std::uint32_t head = crc32c(bytes.data(), 36);
    std::memcpy(&bytes[36], &head, 4);
    { std::ofstream(dir.file("s.shard"), std::ios::binary) << bytes; }
    try {
        ShardReader reader(dir.file("s.shard"));
        FAIL() << "opened";
    } catch (const ShardError& e) {
        EXPECT_EQ(e.kind, ShardError::Kind::Newer);
        EXPECT_EQ(e.err, "Shard " + dir.file("s.shard") + " was written by a newer version of Tessaly (shard format 3, "
                                                          "this one reads up to 2).");
    }
}

// A shard written as a writer writes it, then changed as damage or an attacker would change it,
// with every checksum made valid again: the reader must find the fault from the values alone.
class CraftedShard {
public:
    explicit CraftedShard(const std::vector<VideoRecord>& records) : bytes(encodeShard(records)) {}

    // Entry fields: 0 id, 1 samples, 2 index offset, 3 index bytes, 4 detail offset, 5 detail bytes.
    std::uint64_t entry(std::size_t video, int field) const { return get<std::uint64_t>(entryAt(video) + 8 * field); }
    void setEntry(std::size_t video, int field, std::uint64_t value) { put(entryAt(video) + 8 * field, value); }
    // Bytes of a video's detail block, from its start (fps at 0, length 8, rate 16, samples 24,
    // frame numbers from 32).
    template <typename T>
    void setDetail(std::size_t video, std::size_t at, T value) {
        put(static_cast<std::size_t>(entry(video, 4)) + at, value);
    }

    // Checksums of every detail and index block, the table and the head, as a writer makes them.
    std::string sealed() const {
        std::string out = bytes;
        const auto videos = get<std::uint32_t>(12);
        for (std::size_t i = 0; i < videos; ++i) {
            const std::size_t at = entryAt(i);
            const auto block = [&](int offsetField, int bytesField) -> std::uint32_t {
                const std::uint64_t offset = entry(i, offsetField), size = entry(i, bytesField);
                if (offset > out.size() || size > out.size() - offset) return 0;
                return crc32c(out.data() + offset, static_cast<std::size_t>(size));
            };
            const std::uint32_t index = block(2, 3), detail = block(4, 5);
            std::memcpy(&out[at + 48], &index, 4);
            std::memcpy(&out[at + 52], &detail, 4);
        }
        const std::uint32_t table = crc32c(out.data() + 64, videos * 64);
        std::memcpy(&out[32], &table, 4);
        const std::uint32_t head = crc32c(out.data(), 36);
        std::memcpy(&out[36], &head, 4);
        return out;
    }

    std::string bytes;

private:
    static std::size_t entryAt(std::size_t video) { return 64 + 64 * video; }
    template <typename T>
    T get(std::size_t at) const {
        T value;
        std::memcpy(&value, bytes.data() + at, sizeof value);
        return value;
    }
    template <typename T>
    void put(std::size_t at, T value) {
        std::memcpy(&bytes[at], &value, sizeof value);
    }
};

struct CraftedCase {
    const char* name;
    std::function<void(CraftedShard&)> craft;
    bool indexFails;  // or the detail
    const char* problem;
};

// Each case crafted into the middle one of three videos: that video fails with the problem,
// its neighbours read as written.
void expectFaultsCostTheirVideoAlone(const std::vector<VideoRecord>& records, const std::vector<CraftedCase>& cases) {
    ASSERT_EQ(records.size(), 3u);
    const test::TempDir dir;
    for (const CraftedCase& c : cases) {
        SCOPED_TRACE(c.name);
        CraftedShard crafted(records);
        c.craft(crafted);
        const std::string path = dir.file("s.shard");
        { std::ofstream(path, std::ios::binary) << crafted.sealed(); }
        const ShardReader reader(path);
        ASSERT_EQ(reader.videoCount(), 3u);
        std::string problem;
        IndexView view;
        VideoRecord record;
        const bool indexRead = reader.index(1, view, problem);
        EXPECT_EQ(indexRead, !c.indexFails);
        if (indexRead) {
            EXPECT_FALSE(reader.record(1, record, problem));
        }
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        for (const std::size_t neighbour : {std::size_t(0), std::size_t(2)}) {
            ASSERT_TRUE(reader.index(neighbour, view, problem)) << problem;
            ASSERT_TRUE(reader.record(neighbour, record, problem)) << problem;
            expectSameRecord(record, records[neighbour]);
        }
    }
}

// Every field read from a shard is checked against the file and against what a document may
// hold; the fault costs its own video, whose neighbours read as before.
TEST(ArchiveShard, CraftedFieldsWithValidChecksumsCostTheirVideoAlone) {
    const std::vector<VideoRecord> records = {randomRecord(1, 70, 1), randomRecord(2, 70, 2), randomRecord(3, 70, 3)};
    // A count whose 32 bytes a sample plus the bitmap wraps round to 256 bytes.
    const std::uint64_t wrapping = 64 * (((std::uint64_t(1) << 61) + 32) / 257);
    const std::vector<CraftedCase> cases = {

        {"sample count wrapping the size arithmetic",
         [&](CraftedShard& c) {
             c.setEntry(1, 1, wrapping);
             c.setEntry(1, 3, 256);
         },
         true, "more than the file can hold"},
        {"sample count beyond the file", [](CraftedShard& c) { c.setEntry(1, 1, std::uint64_t(1) << 62); }, true,
         "more than the file can hold"},
        {"index beyond the file", [](CraftedShard& c) { c.setEntry(1, 2, ~std::uint64_t(7)); }, true, "beyond the end"},
        {"detail beyond the file", [](CraftedShard& c) { c.setEntry(1, 4, std::uint64_t(1) << 63); }, false,
         "beyond the end"},
        {"detail giving fewer samples than the index", [](CraftedShard& c) { c.setDetail<std::uint64_t>(1, 24, 50); },
         false, "do not agree with its index"},
        {"detail block longer than its samples", [](CraftedShard& c) { c.setEntry(1, 5, c.entry(1, 5) + 8); }, false,
         "malformed"},
        {"frame rate NaN", [](CraftedShard& c) { c.setDetail(1, 0, std::nan("")); }, false, "frame rate nan"},
        {"frame rate beyond any video", [](CraftedShard& c) { c.setDetail(1, 0, 1e308); }, false,
         "frame rate 1e+308 lies outside"},
        {"negative length", [](CraftedShard& c) { c.setDetail<std::int64_t>(1, 8, -4); }, false, "malformed"},
        {"another sampling rate", [](CraftedShard& c) { c.setDetail(1, 16, 10.0); }, false,
         "sampling rate 10 is not the robust method's 5 samples/s"},
        {"sampling rate negative", [](CraftedShard& c) { c.setDetail(1, 16, -5.0); }, false, "sampling rate -5"},
        {"negative frame number", [](CraftedShard& c) { c.setDetail<std::int32_t>(1, 32, -1000000); }, false,
         "frame number -1000000, outside 0 to"},
        {"frame number beyond any document", [](CraftedShard& c) { c.setDetail<std::int32_t>(1, 32, INT32_MAX); },
         false, "outside 0 to 1073741824"},
        {"frame numbers running backwards", [](CraftedShard& c) { c.setDetail<std::int32_t>(1, 40, 1); }, false,
         "gives the frame number 1, below the 6"},
    };
    expectFaultsCostTheirVideoAlone(records, cases);
}

VideoRecord withGaps(VideoRecord record, std::vector<TimelineGap> gaps) {
    record.gaps = std::move(gaps);
    return record;
}

// The table of gaps after a video's samples (format 2) is held to a document's bounds and to the
// length of its block, as every other field.
TEST(ArchiveShard, CraftedGapTablesCostTheirVideoAlone) {
    const std::vector<VideoRecord> records = {withGaps(randomRecord(1, 70, 1), {{30, 100.0}}),
                                              withGaps(randomRecord(2, 70, 2), {{6, 5.0}, {60, 36000.0}}),
                                              randomRecord(3, 70, 3)};
    // 70 samples take 7,592 bytes of the detail; the gap count follows, then frame and seconds.
    const std::size_t count = 7592, firstFrame = count + 8, firstSeconds = count + 16, secondFrame = count + 24;
    const std::vector<CraftedCase> cases = {
        {"gap count beyond the table", [&](CraftedShard& c) { c.setDetail<std::uint64_t>(1, count, 3); }, false,
         "malformed"},
        {"gap count of none", [&](CraftedShard& c) { c.setDetail<std::uint64_t>(1, count, 0); }, false, "malformed"},
        {"gap count wrapping the size arithmetic",
         [&](CraftedShard& c) { c.setDetail<std::uint64_t>(1, count, (std::uint64_t(1) << 60) + 2); }, false,
         "malformed"},
        {"table cut short", [](CraftedShard& c) { c.setEntry(1, 5, c.entry(1, 5) - 16); }, false, "malformed"},
        {"negative gap frame", [&](CraftedShard& c) { c.setDetail<std::int64_t>(1, firstFrame, -1); }, false,
         "malformed"},
        {"gap frame beyond any frame number",
         [&](CraftedShard& c) { c.setDetail<std::int64_t>(1, secondFrame, std::int64_t(1) << 40); }, false,
         "malformed"},
        {"gap of no time", [&](CraftedShard& c) { c.setDetail(1, firstSeconds, 0.0); }, false,
         "its gap 0 lasts 0 seconds"},
        {"gap of NaN seconds", [&](CraftedShard& c) { c.setDetail(1, firstSeconds, std::nan("")); }, false,
         "its gap 0 lasts nan seconds"},
    };
    expectFaultsCostTheirVideoAlone(records, cases);
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t versionOf(const std::string& shardBytes) {
    std::uint32_t version;
    std::memcpy(&version, shardBytes.data() + 8, 4);
    return version;
}

// A shard of format 1, as the writer of format 1 wrote it (tests/data/archive), reads as it
// always did; a shard without gaps is still written so, byte for byte, and its readers lose
// nothing. The frame numbers kept since format 1 give a variable frame rate's times already.
TEST(ArchiveShard, AShardOfFormatOneStillReadsAndIsStillWrittenSo) {
    const std::string golden = std::string(TESSALY_TEST_DATA_DIR) + "/archive/format1.shard";
    const std::vector<VideoRecord> expected = formatOneRecords();
    EXPECT_EQ(encodeShard(expected), fileBytes(golden));
    const ShardReader reader(golden);
    ASSERT_EQ(reader.videoCount(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        VideoRecord record;
        std::string problem;
        ASSERT_TRUE(reader.record(i, record, problem)) << problem;
        expectSameRecord(record, expected[i]);
    }
    VideoRecord variable;
    std::string problem;
    ASSERT_TRUE(reader.record(1, variable, problem));
    EXPECT_FALSE(presentationTimesOf(*dataFromRecord(expected[0])));
    const auto times = presentationTimesOf(*dataFromRecord(variable));
    ASSERT_TRUE(times);
    // Sample 6 (1.2 s) stands on frame 10, which frame / fps puts at 0.4 s.
    EXPECT_DOUBLE_EQ(times->secondsOf(10), 1.2);
}

// Gaps make a shard of format 2, wherever they come from: written with the record, copied from
// another shard (a merge, a compaction, a repair), packed for another MPI rank. A shard
// whose videos have none stays format 1 through a copy. Every copy reads back the same.
TEST(ArchiveShard, GapsTravelWithTheirVideoAndMakeTheShardFormatTwo) {
    const VideoRecord steady = randomRecord(5, 30, 5);
    const VideoRecord jumping = withGaps(randomRecord(6, 30, 6), {{12, 35999.8}, {12, 0.5}, {90, 60.0}});
    const std::string packed = encodeRecord(jumping);
    expectSameRecord(decodeRecord(packed.data(), packed.size(), 6), jumping);
    expectSameRecord(recordFromData(*dataFromRecord(jumping), 6), jumping);

    const test::TempDir dir;
    const struct {
        const char* name;
        std::vector<VideoRecord> records;
        std::uint32_t version;
    } cases[] = {
        {"no gaps", {steady}, 1},
        {"gaps", {jumping}, 2},
        {"one video of two with gaps", {steady, jumping}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string written = dir.file("written.shard"), copied = dir.file("copied.shard");
        { std::ofstream(written, std::ios::binary) << encodeShard(c.records); }
        EXPECT_EQ(versionOf(fileBytes(written)), c.version);
        {
            const ShardReader source(written);
            ShardBuilder builder(copied, source.videoCount());
            std::vector<ShardReader::StoredParts> parts(source.videoCount());
            std::string problem;
            for (std::size_t i = 0; i < parts.size(); ++i) ASSERT_TRUE(source.storedParts(i, parts[i], problem)) << problem;
            for (const auto& p : parts) builder.copyIndex(p);
            for (const auto& p : parts) builder.copyDetail(p);
            builder.finish();
        }
        EXPECT_EQ(versionOf(fileBytes(copied)), c.version);
        for (const std::string& path : {written, copied}) {
            const ShardReader reader(path);
            for (std::size_t i = 0; i < c.records.size(); ++i) {
                VideoRecord record;
                std::string problem;
                ASSERT_TRUE(reader.record(i, record, problem)) << problem;
                expectSameRecord(record, c.records[i]);
            }
        }
    }
}

// A FIFO or device where a shard belongs would block open(2) or read as endless bytes: refused
// at once, by kind; a file that is gone says so with its system error, which a search takes as
// a shard merged away by a writer.
TEST(ArchiveShard, OnlyRegularFilesAreOpenedAndAGoneFileSaysSo) {
    const test::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo.shard").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("dir.shard"));
    const std::vector<std::pair<std::string, std::string>> refused = {
        {dir.file("fifo.shard"), "is a FIFO, not a regular file."},
        {"/dev/zero", "is a character device, not a regular file."},
        {dir.file("dir.shard"), "is a folder, not a regular file."},
    };
    for (const auto& [path, message] : refused) {
        SCOPED_TRACE(path);
        try {
            ShardReader reader(path);
            FAIL() << "opened";
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.err, "Shard " + path + " " + message);
        }
    }
    try {
        ShardReader reader(dir.file("gone.shard"));
        FAIL() << "opened";
    } catch (const ShardOpenError& e) {
        EXPECT_EQ(e.systemError, ENOENT);
        EXPECT_NE(e.err.find("cannot be opened: No such file or directory."), std::string::npos) << e.err;
    }
}

// Every search compares at the robust method's rate: a document of another one is refused when
// it is added, as compare refuses the pair, instead of failing every later search.
TEST(ArchiveShard, DocumentsOfAnotherSamplingRateAreRefused) {
    VideoRecord record = randomRecord(3, 40, 9);
    record.samplingRate = 10.0;
    try {
        recordFromData(*dataFromRecord(record), 3);
        FAIL() << "accepted";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.err, "An archive holds robust hash documents of 5 samples/s, as the robust method analyses videos; "
                         "this one holds robust hash (type 8, 10 samples/s).");
    }
}

// The processor's CRC instruction takes eight bytes at a time: every length around a word and
// a long block, at an odd address, continued from an earlier part, must give the byte-by-byte
// table walk's value, and the standard check value.
TEST(ArchiveChecksum, TheInstructionGivesTheTableWalksValue) {
    const std::string check = "123456789";
    EXPECT_EQ(crc32c(check.data(), check.size()), 0xE3069283u);
    EXPECT_EQ(crc32cPortable(check.data(), check.size()), 0xE3069283u);
    std::mt19937_64 random(3);
    const std::vector<std::size_t> lengths = {0, 1, 7, 8, 9, 4095, 12287, 12288, 12289, 12295, 24576, 24583, 24776};
    const std::size_t maxOffset = 3;
    std::vector<unsigned char> bytes(lengths.back() + maxOffset);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
    for (const std::size_t length : lengths)
        for (const std::size_t offset : {std::size_t{0}, maxOffset}) {
            SCOPED_TRACE(std::to_string(length) + " bytes at offset " + std::to_string(offset));
            const unsigned char* data = bytes.data() + offset;
            const std::uint32_t whole = crc32cPortable(data, length);
            EXPECT_EQ(crc32c(data, length), whole);
            const std::size_t split = length / 3;
            EXPECT_EQ(crc32c(data + split, length - split, crc32c(data, split)), whole);
        }
}

// Hashes of real-looking footage: the test scenes, sampled five times a second.
std::vector<HashSample> footage(int firstScene, int scenes) {
    std::vector<HashSample> out;
    for (int scene = firstScene; scene < firstScene + scenes; ++scene)
        for (int k = 0; k < 20; ++k) {
            const cv::Ptr<RobustHashDescriptor> d = describeRobustly(test::scenePicture(scene, k * 0.2, {160, 90}), nullptr);
            out.push_back({d->getWhole(), d->getReshaped(), d->getWhole(), d->getStructure()});
        }
    return out;
}

IndexView viewOf(const std::vector<IndexedSample>& samples, const std::vector<std::uint64_t>& bits) {
    IndexView v;
    v.count = samples.size();
    v.samples = samples.data();
    v.informative = bits.data();
    return v;
}

TEST(ArchiveCandidates, ACopyIsACandidateInEveryViewAndUnrelatedFootageIsNot) {
    const std::vector<HashSample> query = footage(1, 3);
    const CandidateIndex index(query);
    struct Case {
        const char* name;
        std::function<HashSample(HashSample)> edit;
        bool candidate;
    };
    std::mt19937_64 random(5);
    const auto noise = [&](PerceptualHash h, int bits) {
        for (int i = 0; i < bits; ++i) h.words[random() % 4] ^= 1ull << (random() % 64);
        return h;
    };
    const std::vector<Case> cases = {
        {"copy with 12 bits of noise", [&](HashSample s) { s.whole = noise(s.whole, 12); return s; }, true},
        {"mirrored copy", [&](HashSample s) { s.whole = noise(s.whole.mirrored(), 8); s.reshaped = s.reshaped.mirrored(); return s; }, true},
        // The archived picture was cut to the other shape: its reshaped view is the query's whole.
        {"copy cut to the other shape", [&](HashSample s) { s.reshaped = s.whole; s.whole = noise(s.whole, 120); return s; }, true},
        {"flat pictures only", [&](HashSample s) { s.structure = 1.0; return s; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The copy sits 37 samples into the archived video, after unrelated footage.
        std::vector<HashSample> archived = footage(20, 2);
        archived.resize(37);
        for (const HashSample& s : query) archived.push_back(c.edit(s));
        std::vector<IndexedSample> samples;
        std::vector<std::uint64_t> bits((archived.size() + 63) / 64, 0);
        for (std::size_t i = 0; i < archived.size(); ++i) {
            samples.push_back(indexedSampleOf(archived[i]));
            if (archived[i].structure >= RobustMatcher::MIN_STRUCTURE) bits[i / 64] |= 1ull << (i % 64);
        }
        EXPECT_EQ(index.isCandidate(viewOf(samples, bits)), c.candidate) << index.votes(viewOf(samples, bits));
    }
    const std::vector<HashSample> unrelated = footage(30, 6);
    std::vector<IndexedSample> samples;
    for (const HashSample& s : unrelated) samples.push_back(indexedSampleOf(s));
    const std::vector<std::uint64_t> bits((samples.size() + 63) / 64, ~0ull);
    EXPECT_LT(index.votes(viewOf(samples, bits)), CandidateIndex::MIN_VOTES);
}

// A sample with random bits and structure enough to vote: far from any other such sample in
// every view.
HashSample votingSample(std::mt19937_64& random) {
    HashSample s = randomSample(random);
    s.structure = RobustMatcher::MIN_STRUCTURE + 1.0;
    return s;
}

struct ArchivedSamples {
    std::vector<IndexedSample> samples;
    std::vector<std::uint64_t> bits;
    IndexView view() const { return viewOf(samples, bits); }
};

ArchivedSamples indexed(const std::vector<HashSample>& archived) {
    ArchivedSamples out;
    for (const HashSample& s : archived) out.samples.push_back(indexedSampleOf(s));
    out.bits.assign((archived.size() + 63) / 64, ~0ull);
    return out;
}

// A copy at another speed votes along a line whose offset drifts: where only some of its
// samples come through (the others too changed), no three votes share three neighbouring
// offsets, yet the line holds them all.
TEST(ArchiveCandidates, ACopyAtAnotherSpeedWithSparseVotesIsACandidate) {
    std::mt19937_64 random(32);
    std::vector<HashSample> query;
    for (int q = 0; q < 200; ++q) query.push_back(votingSample(random));
    const CandidateIndex index(query);
    struct Case {
        double speed;
        int every;  // one query sample in `every` comes through
        int from, to;  // query samples played
    };
    // Every vote moves the offset by 1.5 or more: never three in three neighbouring offsets.
    const Case cases[] = {{2.0, 2, 20, 80}, {1.5, 3, 10, 100}, {0.75, 6, 30, 180},
                          {0.5, 5, 0, 160}, {1.25, 8, 50, 150}, {1.37, 5, 0, 140}};
    for (const Case& c : cases) {
        SCOPED_TRACE("speed " + std::to_string(c.speed) + ", every " + std::to_string(c.every));
        std::vector<HashSample> archived;
        for (int r = 0; r < 600; ++r) archived.push_back(votingSample(random));
        // The copy starts 250 samples into the archived video.
        for (int q = c.from; q <= c.to; q += c.every)
            archived[static_cast<std::size_t>(250 + std::lround(c.speed * (q - c.from)))] = query[static_cast<std::size_t>(q)];
        const ArchivedSamples a = indexed(archived);
        EXPECT_LT(index.votes(a.view()), CandidateIndex::MIN_VOTES);
        EXPECT_GE(index.slopedVotes(a.view()), CandidateIndex::MIN_SLOPED_VOTES);
        EXPECT_TRUE(index.isCandidate(a.view()));
    }
}

// Close pairs scattered at random, as unrelated footage gives them, lie on no line of any speed;
// nor do votes on a line too steep or too flat for a speed of 0.5-2.
TEST(ArchiveCandidates, ScatteredVotesAndLinesOutsideTheSpeedsAreNoCandidates) {
    std::mt19937_64 random(33);
    std::vector<HashSample> query;
    for (int q = 0; q < 200; ++q) query.push_back(votingSample(random));
    const CandidateIndex index(query);
    struct Case {
        const char* name;
        std::function<int(int)> referenceOf;  // of the k-th of 8 votes, at query sample 20 k
    };
    std::vector<int> scattered;
    for (int k = 0; k < 8; ++k) scattered.push_back(static_cast<int>(random() % 590));
    const Case cases[] = {
        {"scattered", [&](int k) { return scattered[static_cast<std::size_t>(k)]; }},
        {"speed 3", [](int k) { return 10 + 60 * k; }},
        {"speed 0.3", [](int k) { return 100 + 6 * k; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<HashSample> archived;
        for (int r = 0; r < 600; ++r) archived.push_back(votingSample(random));
        for (int k = 0; k < 8; ++k)
            archived[static_cast<std::size_t>(c.referenceOf(k))] = query[static_cast<std::size_t>(20 * k)];
        const ArchivedSamples a = indexed(archived);
        EXPECT_FALSE(index.isCandidate(a.view())) << index.votes(a.view()) << " " << index.slopedVotes(a.view());
    }
}

// The pairs the index must report, found the slow way: a query variant (whole or reshaped, as
// is or mirrored) and an archived view (its whole with every variant, its reshaped with whole
// variants only) that agree on one 16-bit piece of their coarse bits and lie within the vote
// distance on all of them.
std::vector<int> closeByBruteForce(const std::vector<HashSample>& query, const IndexedSample& archived) {
    const auto pieceEqual = [](std::uint64_t xOdd, std::uint64_t xEven) {
        for (int p = 0; p < 8; ++p)
            if ((((p < 4 ? xOdd : xEven) >> (16 * (p % 4))) & 0xFFFFu) == 0) return true;
        return false;
    };
    std::vector<int> close;
    for (std::size_t q = 0; q < query.size(); ++q) {
        if (query[q].structure < RobustMatcher::MIN_STRUCTURE) continue;
        bool found = false;
        for (const bool queryWhole : {true, false})
            for (const bool mirrored : {false, true})
                for (const bool archivedWhole : {true, false}) {
                    if (!archivedWhole && !queryWhole) continue;
                    const PerceptualHash& h = queryWhole ? query[q].whole : query[q].reshaped;
                    const std::uint64_t odd = mirrored ? ~h.words[0] : h.words[0];
                    const std::uint64_t xOdd = odd ^ (archivedWhole ? archived.wholeOdd : archived.reshapedOdd);
                    const std::uint64_t xEven = h.words[2] ^ (archivedWhole ? archived.wholeEven : archived.reshapedEven);
                    found = found || (pieceEqual(xOdd, xEven) &&
                                      __builtin_popcountll(xOdd) + __builtin_popcountll(xEven) <=
                                          CandidateIndex::VOTE_DISTANCE);
                }
        if (found) close.push_back(static_cast<int>(q));
    }
    return close;
}

// Real footage fills a few buckets with many entries of both kinds, and repeats codes; every
// archived view must still meet exactly the query samples it is close to.
TEST(ArchiveCandidates, CloseQuerySamplesAreThoseABruteForceSearchFinds) {
    std::vector<HashSample> query = footage(1, 4);
    // A shot shown twice: its codes stand for two samples each.
    const std::vector<HashSample> again = footage(2, 1);
    query.insert(query.end(), again.begin(), again.end());
    std::mt19937_64 random(11);
    for (int i = 0; i < 40; ++i) query.push_back(randomSample(random));
    const CandidateIndex index(query);
    std::vector<HashSample> archived = footage(1, 4);
    for (HashSample s : footage(1, 4)) {
        // The same pictures cut to the other shape, mirrored, or both, with noise.
        std::swap(s.whole, s.reshaped);
        if (random() % 2) s.whole = s.whole.mirrored();
        for (int i = 0; i < 10; ++i) s.whole.words[random() % 4] ^= 1ull << (random() % 64);
        archived.push_back(s);
    }
    for (const HashSample& s : footage(40, 3)) archived.push_back(s);
    std::size_t pairs = 0;
    std::vector<int> close;
    for (const HashSample& s : archived) {
        const IndexedSample sample = indexedSampleOf(s);
        index.closeQuerySamples(sample, close);
        EXPECT_EQ(close, closeByBruteForce(query, sample));
        pairs += close.size();
    }
    EXPECT_GT(pairs, archived.size());
}

}  // namespace
