#pragma once

#include "archive/Shard.h"
#include "methods/robust/RobustMatcher.h"

#include <cstdint>
#include <vector>

namespace tessaly {

// The first stage of an archive search: which archived videos may share a stretch with the
// query, decided from the index alone.
//
// Multi-index hashing, with the tables over the query: the 128 coarse bits of each informative
// query sample, in the four views the matcher compares (whole and reshaped, each as is and
// mirrored), are cut into eight 16-bit pieces, one table per piece. Every archived sample looks
// its whole and its reshaped bits up piece by piece; a pair that shares a piece is checked on
// all 128 bits with popcount, and a close pair votes for its video at its time offset. The
// query is the small side (a few thousand samples against millions), so its tables stay in
// the cache and the archive is read once, front to back.
class CandidateIndex {
public:
    // Coarse bits (of 128) within which a pair votes, and the votes at one offset (and its two
    // neighbours: samples rarely fall on the same moments) that make a video a candidate.
    static constexpr int VOTE_DISTANCE = 30;
    static constexpr int MIN_VOTES = 3;
    // A copy played at another speed spreads its votes over drifting offsets; they lie on a line,
    // reference sample = intercept + speed * query sample, as wide as three neighbouring offsets.
    // Lines of speeds 0.5-2 in steps of 1/SLOPE_STEPS are tried, and one that collects this many
    // votes makes a candidate too: lines of many slopes are more chances for chance votes to
    // align than one offset, so it takes more of them (the figure comes from the votes of
    // unrelated hours, see the README's archive search).
    static constexpr int MIN_SLOPED_VOTES = 5;
    static constexpr int SLOPE_STEPS = 32;

    explicit CandidateIndex(const std::vector<HashSample>& query);

    // The most votes one offset window of the video collects.
    int votes(const IndexView& video) const;
    // The most votes one line of speed 0.5-2 collects.
    int slopedVotes(const IndexView& video) const;
    bool isCandidate(const IndexView& video) const;

    // Query samples within VOTE_DISTANCE of one archived sample (its whole and reshaped coarse
    // bits), ascending; `out` is cleared first.
    void closeQuerySamples(const IndexedSample& sample, std::vector<int>& out) const;

private:
    static constexpr int PIECES = 8;
    // One distinct code of the query's variants, copied into every bucket that holds it: a
    // bucket is read front to back with no second lookup, which is what the scan of millions of
    // samples waits on. Its query samples are looked up only when it is close.
    struct Entry {
        std::uint64_t odd, even;
        std::uint32_t firstSample;  // in samplesOfCodes
        std::uint32_t sampleCount : 31;
        std::uint32_t whole : 1;
    };
    // A close pair: reference (archived) sample and query sample.
    struct Vote {
        std::int32_t reference, query;
    };
    // Every close pair of the video; the scan, inlined into a plain caller and into one compiled
    // for the popcount instruction.
    std::vector<Vote> collectVotes(const IndexView& video) const;
    std::vector<Vote> scanVotes(const IndexView& video) const;
    std::vector<Vote> scanVotesPopcnt(const IndexView& video) const;
    static int mostAtOneOffset(const std::vector<Vote>& votes);
    static int mostOnOneSlopedLine(const std::vector<Vote>& votes);
    void closeTo(const IndexedSample& sample, std::vector<int>& out) const;
    void closeToPopcnt(const IndexedSample& sample, std::vector<int>& out) const;
    void prefetchBuckets(const IndexedSample& sample) const;
    void prefetchEntries(const IndexedSample& sample) const;

    bool isOccupied(int piece, std::uint32_t key) const {
        return (occupied[piece][key / 64] >> (key % 64)) & 1u;
    }

    bool empty = true;
    // Per piece, one bit a bucket: set where the bucket holds entries. Small enough to stay in
    // the nearest cache, it spares the lookups that would find nothing a trip to the starts.
    std::vector<std::uint64_t> occupied[PIECES];
    // Per piece: bucket starts (65537) and the entries, bucket after bucket.
    std::vector<std::uint32_t> starts[PIECES];
    std::vector<Entry> entries[PIECES];
    // The query samples of each code, code after code, ascending within one.
    std::vector<std::int32_t> samplesOfCodes;
};

}  // namespace tessaly
