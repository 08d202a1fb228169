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
};

// One archived video that shares stretches with the query: the segments and confidences of the
// robust comparison of this pair, in its order.
struct ArchiveHit {
    std::int64_t videoId = 0;
    std::string path;
    VideoSequence::Meta meta;
    std::vector<HitSegment> segments;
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
    // Damaged or missing shards and videos, one sentence each; the rest was searched.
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
};

// Searches the archive for the analysed query (a robust document): candidates from the index,
// then the robust comparison of the query with each candidate, exactly as `compare --method
// robust` compares the pair.
SearchOutcome searchArchive(const Archive& archive, const VideoSequenceData& query, const SearchOptions& options);

// Best first (score, then path), then the first `top` (0: all).
void rankHits(std::vector<ArchiveHit>& hits, int top);

// Packed form of an outcome, to gather the outcomes of several processes.
std::string encodeOutcome(const SearchOutcome& outcome);
SearchOutcome decodeOutcome(const std::string& bytes);
// The outcomes of several shares as one.
SearchOutcome mergeOutcomes(const std::vector<SearchOutcome>& parts, int top);

}  // namespace tessaly
