#pragma once

#include "archive/Archive.h"
#include "documents/VideoSequenceData.h"
#include "video/VideoSequence.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tessaly {

struct HitSegment {
    int startRef = 0, endRef = 0, startQuery = 0, endQuery = 0;
    double confidence = 0.0;
    // When the first and last frames on each side are shown, in seconds from the video's first
    // frame, by its presentation times (see presentationTimesOf); set for a side only where its
    // hit says that side has them.
    double startRefSeconds = 0.0, endRefSeconds = 0.0, startQuerySeconds = 0.0, endQuerySeconds = 0.0;
    // Reference seconds per query second, as `compare` gives it: 1 for a copy at its own speed.
    double speed = 1.0;
};

// One archived video that shares stretches with the query: the segments and confidences of the
// robust comparison of this pair, in its order.
struct ArchiveHit {
    std::int64_t videoId = 0;
    std::string path;
    VideoSequence::Meta meta;
    std::vector<HitSegment> segments;
    // Whether the archived video (the reference) and the query have presentation times that
    // frame number / frame rate would get wrong (a variable frame rate, a clock that jumps): the
    // reports then give the segments' seconds, as `compare` does, and frame / fps otherwise.
    bool referenceTimed = false, queryTimed = false;
    // Share of the query's frames inside a segment, 0..1, and the best segment's confidence.
    double matchedShare = 0.0;
    double confidence = 0.0;
    // Matched query frames weighted by confidence: the order of the hits, best first.
    double score = 0.0;
};

struct SearchStatistics {
    std::uint64_t videosSearched = 0;
    std::uint64_t samplesSearched = 0;
    std::uint64_t candidates = 0;
    double videoSecondsSearched = 0.0;
};

struct SearchOutcome {
    std::vector<ArchiveHit> hits;
    // Damaged or missing shards and videos, and catalogue rows with values no writer writes, one
    // sentence each, sorted; the rest was searched. Every searchable video that was not
    // searched is named in one of them.
    std::vector<std::string> problems;
    SearchStatistics statistics;
};

// How far a search has come: first every archived video's index is scanned, then each
// candidate is compared with the query.
struct SearchProgress {
    enum class Stage { Scanning, Comparing };
    Stage stage = Stage::Scanning;
    std::size_t done = 0, total = 0;
};

struct SearchOptions {
    double sensitivity = 0.5;
    // Hits kept, best first; 0 keeps all.
    int top = 0;
    // Threads; 0: as many as the processor has.
    int threads = 0;
    // This process searches shard i when i % shareCount == shareIndex (MPI ranks).
    int shareIndex = 0;
    int shareCount = 1;
    // Once true, the search gives up between two videos with a cv::Exception.
    const std::atomic<bool>* cancel = nullptr;
    // Told after each video scanned and each candidate compared; called one at a time, from any
    // of the search's threads.
    std::function<void(const SearchProgress&)> onProgress;
    // The catalogue as one reader read it for all the shares of one search (MPI rank 0), so
    // that every share counts the same shards; null: read here.
    const CatalogueSnapshot* catalogue = nullptr;
    // Called once the catalogue has been read, before any shard is opened (may be empty): the
    // window in which a concurrent writer's compaction deletes shard files, for tests that
    // compact there.
    std::function<void()> afterCatalogueRead;
};

// Times a search reads the catalogue again for the videos of shards deleted since it read it
// (a concurrent compaction moved them), before it reports them as missing.
constexpr int SEARCH_CATALOGUE_REREADS = 8;

// Searches the archive for the analysed query (a robust document): candidates from the index,
// then the robust comparison of the query with each candidate, exactly as `compare --method
// robust` compares the pair. The catalogue is read once, in one transaction; a shard file that
// is gone when opened has been merged by a writer since, so the catalogue is read again and its
// videos are searched where they are now. Whatever goes wrong with one shard or video (damage,
// a value no analysis writes, an exception, running out of memory) costs that shard or video
// alone and is reported; a query of another kind or sampling rate than the archive's is refused.
SearchOutcome searchArchive(const Archive& archive, const VideoSequenceData& query, const SearchOptions& options);

// Best first (score, then path), then the first `top` (0: all).
void rankHits(std::vector<ArchiveHit>& hits, int top);

// Packed form of a catalogue snapshot, to give every process of a search the same one; decoding
// raises cv::Exception on bytes that are not one.
std::string encodeSnapshot(const CatalogueSnapshot& snapshot);
CatalogueSnapshot decodeSnapshot(const std::string& bytes);

// Packed form of an outcome, to gather the outcomes of several processes.
std::string encodeOutcome(const SearchOutcome& outcome);
SearchOutcome decodeOutcome(const std::string& bytes);
// The outcomes of several shares as one.
SearchOutcome mergeOutcomes(const std::vector<SearchOutcome>& parts, int top);

}  // namespace tessaly
