#pragma once

#include "methods/robust/PerceptualHash.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

namespace tessaly {

// One time-sampled frame of a video as the robust matcher sees it.
struct HashSample {
    PerceptualHash whole;
    PerceptualHash reshaped;
    // The whole picture half a sample interval later: two videos rarely sample the same
    // moments, and in fast footage (cuts every few frames, generative graphics) pictures a
    // tenth of a second apart share nothing.
    PerceptualHash between;
    // Root mean square of the hashed DCT coefficients; a picture below
    // RobustMatcher::MIN_STRUCTURE is too flat for its hash to say anything.
    double structure = 0.0;
};

// A shared stretch in sample indices (inclusive), reference sample = query sample + offset.
struct SampleMatch {
    int queryStart = 0;
    int queryEnd = 0;
    int offset = 0;
    // Share of the stretch's informative samples that match well, in 0..1.
    double share = 0.0;
    // Mean bit distance of the samples that match well.
    double meanDistance = 0.0;
    double confidence = 0.0;
    // Reference samples per query sample: 1 for footage at its own speed (the reference sample
    // is query sample + offset); otherwise the stretch is a line, reference sample =
    // intercept + speed * query sample, and `offset` is where it starts rounded.
    double speed = 1.0;
    double intercept = 0.0;
};

// Runs of consecutive samples that show one held picture (a still, a frame held for seconds):
// hold h covers samples first[h] .. first[h + 1] - 1.
struct SampleHolds {
    std::vector<int> first;
    int total = 0;

    int count() const { return static_cast<int>(first.size()); }
    int firstOf(int hold) const { return first[static_cast<std::size_t>(hold)]; }
    int lastOf(int hold) const {
        return hold + 1 < count() ? first[static_cast<std::size_t>(hold) + 1] - 1 : total - 1;
    }
};

// The held pictures of a video's samples.
SampleHolds holdsOf(const std::vector<HashSample>& samples);

// The reference side of a search, built once: the samples, their held pictures and the coarse
// bits that the vector scan reads. One reference can be searched with any number of queries, at any sensitivity;
// several threads may search it at once.
class RobustReference {
public:
    RobustReference() = default;
    explicit RobustReference(std::vector<HashSample> samples);

    const std::vector<HashSample>& samples() const { return referenceSamples; }
    const SampleHolds& holds() const { return sampleHolds; }
    // The first sample of each held picture, side by side for the search.
    const std::vector<HashSample>& heldPictures() const { return holdSamples; }
    // The coarse bits of each held picture's first sample.
    const CoarseTable& coarse() const { return coarseTable; }
    std::size_t size() const { return referenceSamples.size(); }
    bool empty() const { return referenceSamples.empty(); }

private:
    std::vector<HashSample> referenceSamples;
    SampleHolds sampleHolds;
    std::vector<HashSample> holdSamples;
    CoarseTable coarseTable;
};

// Whether each sample begins a shot: the first sample, and any sample whose picture lies as far
// from the one before as unrelated pictures do (or where the picture turns flat or back).
std::vector<bool> shotStarts(const std::vector<HashSample>& samples);

// Whether query samples [queryStart, queryEnd] and the reference samples `offset` later are one
// shot in both videos: a shot starts at queryStart in the query and at its reference sample, or
// one to either side (the two videos' samples lie up to half an interval apart), and the next
// starts after queryEnd in both (or the video ends there).
bool boundedByCuts(const std::vector<bool>& queryStarts, const std::vector<bool>& referenceStarts, int queryStart,
                   int queryEnd, int offset);

// How much work one search did: what bounds the matcher's time and memory.
struct MatchWork {
    // Full distances of pairs of held pictures in the neighbour search.
    std::size_t pairDistances = 0;
    // Samples probed along offsets (each probe measures up to five pairs).
    std::size_t probes = 0;
    // Votes cast.
    std::size_t votes = 0;
};

// Finds the stretches two videos share from their hashes taken at the same sampling rate.
//
// Every query sample looks up the reference samples whose hash lies within the match distance
// (coarse bits first, on the vector popcount); each such pair votes for its time offset. Votes
// of one offset that lie close together in time seed a stretch, which is then walked along its
// offset in both directions, sample by sample, until matches stop; it is kept only when it is
// long enough and enough of its samples match. Stretches are independent of each other (any
// order, any offset); where they overlap in the query, the strongest keeps the overlap.
//
// Beside the offsets, the votes are read along lines of other slopes (footage played 0.5 to 2
// times as fast: slow motion, fast forward, frames dropped or blended). A sloped stretch is
// reported where the search along offsets found nothing or only pieces of it.
//
// The thresholds are absolute: they come from the distances between unrelated pictures, not
// from the pair at hand, so that two unrelated videos give no stretch at all.
class RobustMatcher {
public:
    // Flatter pictures than this (grey levels of DCT energy) neither confirm nor break a stretch.
    static constexpr double MIN_STRUCTURE = 4.0;

    // Higher sensitivity is stricter: closer matches and longer stretches are needed (fewer and
    // shorter segments); 0.5 is the default.
    explicit RobustMatcher(double sensitivity = 0.5);

    // Samples per second of both videos; decides the durations below in samples.
    void setSamplingRate(double samplesPerSecond);

    int getMatchDistance() const { return matchDistance; }
    double getMinSeconds() const { return minSeconds; }
    double getMinShare() const { return minShare; }

    // `cancel` may be null; a set flag makes the call raise "Comparison was cancelled.".
    // `progress` (may be empty) receives the share done, 0..1, from the calling thread.
    // `work` (may be null) receives how much work the search did.
    std::vector<SampleMatch> match(const RobustReference& reference, const std::vector<HashSample>& query,
                                   const std::atomic<bool>* cancel = nullptr,
                                   const std::function<void(double)>& progress = {},
                                   MatchWork* work = nullptr) const;
    // The same for a reference searched once.
    std::vector<SampleMatch> match(const std::vector<HashSample>& reference, const std::vector<HashSample>& query,
                                   const std::atomic<bool>* cancel = nullptr,
                                   const std::function<void(double)>& progress = {}) const;

    // Best bit distance of a pair over every view: whole against whole, either side cut to
    // the other shape, each as is or mirrored.
    static int pairDistance(const HashSample& a, const HashSample& b);
    // Best bit distance of `a` against the picture half an interval after `b`.
    static int betweenDistance(const HashSample& a, const HashSample& b);
    // Best bit distance of a query sample against reference sample `r` and the pictures up to a
    // sample interval to either side of it (two videos rarely sample the same moments); `shift`
    // (may be null) receives where the best lay, in half intervals, -2..2. Flat pictures on
    // either side give HASH_BITS + 1.
    static int diagonalDistance(const std::vector<HashSample>& reference, int r, const HashSample& query,
                                int* shift = nullptr);

    // Slowest and fastest speeds of a query against its reference that the sloped search follows.
    static constexpr double MIN_SPEED = 0.5;
    static constexpr double MAX_SPEED = 2.0;

private:
    int matchDistance;
    double minSeconds;
    double minShare;
    double shortMargin;
    double rate = 5.0;
};

}  // namespace tessaly
