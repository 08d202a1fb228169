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

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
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

void expectSameRecord(const VideoRecord& a, const VideoRecord& b) {
    EXPECT_EQ(a.videoId, b.videoId);
    EXPECT_EQ(a.meta.fps, b.meta.fps);
    EXPECT_EQ(a.meta.length, b.meta.length);
    EXPECT_EQ(a.samplingRate, b.samplingRate);
    EXPECT_EQ(a.frameNumbers, b.frameNumbers);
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
    bytes[8] = 2;  // version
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

// Every field read from a shard is checked against the file and against what a document may
// hold; the fault costs its own video, whose neighbours read as before.
TEST(ArchiveShard, CraftedFieldsWithValidChecksumsCostTheirVideoAlone) {
    const std::vector<VideoRecord> records = {randomRecord(1, 70, 1), randomRecord(2, 70, 2), randomRecord(3, 70, 3)};
    // A count whose 32 bytes a sample plus the bitmap wraps round to 256 bytes.
    const std::uint64_t wrapping = 64 * (((std::uint64_t(1) << 61) + 32) / 257);
    struct Case {
        const char* name;
        std::function<void(CraftedShard&)> craft;
        bool indexFails;  // or the detail
        const char* problem;
    };
    const std::vector<Case> cases = {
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
    const test::TempDir dir;
    for (const Case& c : cases) {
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
