#include "archive/CandidateIndex.h"

#include <algorithm>
#include <tuple>

namespace tessaly {

namespace {

constexpr int BUCKETS = 1 << 16;
// Samples looked ahead: their buckets' starts are fetched this far ahead, their first entries
// half as far, so that the scan does not wait on memory one lookup at a time.
constexpr std::size_t BUCKETS_AHEAD = 8;
constexpr std::size_t ENTRIES_AHEAD = 4;

inline std::uint32_t pieceOf(std::uint64_t odd, std::uint64_t even, int piece) {
    const std::uint64_t word = piece < 4 ? odd : even;
    return static_cast<std::uint32_t>((word >> (16 * (piece % 4))) & 0xFFFFu);
}

// Whether an earlier piece of the pair is equal: the pair was met there already.
inline bool metEarlier(std::uint64_t xOdd, std::uint64_t xEven, int piece) {
    for (int p = 0; p < piece; ++p)
        if (pieceOf(xOdd, xEven, p) == 0) return true;
    return false;
}

bool cpuHasPopcnt() {
    static const bool has = __builtin_cpu_supports("popcnt");
    return has;
}

}  // namespace

CandidateIndex::CandidateIndex(const std::vector<HashSample>& query) {
    struct Variant {
        std::uint64_t odd, even;
        std::uint32_t whole;
        std::int32_t query;
    };
    std::vector<Variant> variants;
    for (std::size_t q = 0; q < query.size(); ++q) {
        const HashSample& s = query[q];
        if (s.structure < RobustMatcher::MIN_STRUCTURE) continue;
        const auto index = static_cast<std::int32_t>(q);
        // Mirroring negates the odd horizontal frequencies: the odd word inverted.
        variants.push_back({s.whole.words[0], s.whole.words[2], 1, index});
        variants.push_back({~s.whole.words[0], s.whole.words[2], 1, index});
        variants.push_back({s.reshaped.words[0], s.reshaped.words[2], 0, index});
        variants.push_back({~s.reshaped.words[0], s.reshaped.words[2], 0, index});
    }
    empty = variants.empty();
    // Still pictures and repeated shots give many samples the same coarse bits: each code is
    // checked once and hands out all its samples.
    std::sort(variants.begin(), variants.end(), [](const Variant& a, const Variant& b) {
        return std::tie(a.odd, a.even, a.whole, a.query) < std::tie(b.odd, b.even, b.whole, b.query);
    });
    std::vector<Entry> codes;
    for (const Variant& v : variants) {
        if (codes.empty() || codes.back().odd != v.odd || codes.back().even != v.even || codes.back().whole != v.whole)
            codes.push_back({v.odd, v.even, static_cast<std::uint32_t>(samplesOfCodes.size()), 0, v.whole});
        samplesOfCodes.push_back(v.query);
        ++codes.back().sampleCount;
    }
    for (int p = 0; p < PIECES; ++p) {
        starts[p].assign(BUCKETS + 1, 0);
        for (const Entry& c : codes) ++starts[p][pieceOf(c.odd, c.even, p) + 1];
        for (int b = 0; b < BUCKETS; ++b) starts[p][b + 1] += starts[p][b];
        entries[p].resize(codes.size());
        std::vector<std::uint32_t> fill(starts[p].begin(), starts[p].end() - 1);
        // Whole codes first in each bucket: a reshaped lookup reads only those.
        for (const std::uint32_t whole : {1u, 0u})
            for (const Entry& c : codes)
                if (c.whole == whole) entries[p][fill[pieceOf(c.odd, c.even, p)]++] = c;
        occupied[p].assign(BUCKETS / 64, 0);
        for (int b = 0; b < BUCKETS; ++b)
            if (starts[p][b + 1] > starts[p][b]) occupied[p][b / 64] |= std::uint64_t{1} << (b % 64);
    }
}

// Inlined into a caller compiled for the popcount instruction or into a plain one; the builtin
// is that instruction in the first and a library loop in the second.
__attribute__((always_inline)) inline void CandidateIndex::closeTo(const IndexedSample& sample,
                                                                   std::vector<int>& out) const {
    out.clear();
    // The matcher compares whole with whole and either side's reshaped with the other's whole;
    // never reshaped with reshaped.
    for (const bool archivedWhole : {true, false}) {
        const std::uint64_t odd = archivedWhole ? sample.wholeOdd : sample.reshapedOdd;
        const std::uint64_t even = archivedWhole ? sample.wholeEven : sample.reshapedEven;
        for (int p = 0; p < PIECES; ++p) {
            const std::uint32_t key = pieceOf(odd, even, p);
            if (!isOccupied(p, key)) continue;
            const Entry* e = entries[p].data() + starts[p][key];
            const Entry* end = entries[p].data() + starts[p][key + 1];
            for (; e != end; ++e) {
                if (!archivedWhole && !e->whole) break;
                const std::uint64_t xOdd = e->odd ^ odd, xEven = e->even ^ even;
                // Nearly every pair in a bucket is far: the distance rules those out first.
                if (__builtin_popcountll(xOdd) + __builtin_popcountll(xEven) > VOTE_DISTANCE) continue;
                if (metEarlier(xOdd, xEven, p)) continue;
                const std::int32_t* sample = samplesOfCodes.data() + e->firstSample;
                out.insert(out.end(), sample, sample + e->sampleCount);
            }
        }
    }
    if (out.size() > 1) {
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }
}

void CandidateIndex::prefetchBuckets(const IndexedSample& sample) const {
    for (int p = 0; p < PIECES; ++p)
        for (const std::uint32_t key : {pieceOf(sample.wholeOdd, sample.wholeEven, p),
                                        pieceOf(sample.reshapedOdd, sample.reshapedEven, p)})
            if (isOccupied(p, key)) __builtin_prefetch(&starts[p][key]);
}

void CandidateIndex::prefetchEntries(const IndexedSample& sample) const {
    for (int p = 0; p < PIECES; ++p)
        for (const std::uint32_t key : {pieceOf(sample.wholeOdd, sample.wholeEven, p),
                                        pieceOf(sample.reshapedOdd, sample.reshapedEven, p)})
            if (isOccupied(p, key)) __builtin_prefetch(entries[p].data() + starts[p][key]);
}

__attribute__((target("popcnt"))) void CandidateIndex::closeToPopcnt(const IndexedSample& sample,
                                                                    std::vector<int>& out) const {
    closeTo(sample, out);
}

void CandidateIndex::closeQuerySamples(const IndexedSample& sample, std::vector<int>& out) const {
    if (cpuHasPopcnt()) return closeToPopcnt(sample, out);
    closeTo(sample, out);
}

__attribute__((always_inline)) inline std::vector<CandidateIndex::Vote> CandidateIndex::scanVotes(
    const IndexView& video) const {
    std::vector<std::uint32_t> informative;
    informative.reserve(video.count);
    for (std::size_t r = 0; r < video.count; ++r)
        if (video.isInformative(r)) informative.push_back(static_cast<std::uint32_t>(r));
    std::vector<Vote> votes;
    std::vector<int> close;
    for (std::size_t i = 0; i < informative.size(); ++i) {
        if (i + BUCKETS_AHEAD < informative.size()) prefetchBuckets(video.samples[informative[i + BUCKETS_AHEAD]]);
        if (i + ENTRIES_AHEAD < informative.size()) prefetchEntries(video.samples[informative[i + ENTRIES_AHEAD]]);
        const std::uint32_t r = informative[i];
        closeTo(video.samples[r], close);
        for (int q : close) votes.push_back({static_cast<std::int32_t>(r), q});
    }
    return votes;
}

__attribute__((target("popcnt"))) std::vector<CandidateIndex::Vote> CandidateIndex::scanVotesPopcnt(
    const IndexView& video) const {
    return scanVotes(video);
}

std::vector<CandidateIndex::Vote> CandidateIndex::collectVotes(const IndexView& video) const {
    if (empty) return {};
    return cpuHasPopcnt() ? scanVotesPopcnt(video) : scanVotes(video);
}

namespace {

// Most keys within any window of `width`; sorts `keys`.
int mostWithinOneWindow(std::vector<std::int64_t>& keys, std::int64_t width) {
    std::sort(keys.begin(), keys.end());
    int best = 0;
    std::size_t low = 0;
    for (std::size_t high = 0; high < keys.size(); ++high) {
        while (keys[high] - keys[low] > width) ++low;
        best = std::max(best, static_cast<int>(high - low + 1));
    }
    return best;
}

}  // namespace

int CandidateIndex::mostAtOneOffset(const std::vector<Vote>& votes) {
    if (votes.size() < static_cast<std::size_t>(MIN_VOTES)) return static_cast<int>(votes.size());
    std::vector<std::int64_t> offsets;
    offsets.reserve(votes.size());
    for (const Vote& v : votes) offsets.push_back(v.reference - v.query);
    // Most votes within any window of three neighbouring offsets.
    return mostWithinOneWindow(offsets, 2);
}

int CandidateIndex::mostOnOneSlopedLine(const std::vector<Vote>& votes) {
    // In units of 1/SLOPE_STEPS of a sample, a line of speed k / SLOPE_STEPS is the key
    // SLOPE_STEPS * reference - k * query, exact in integers.
    constexpr int slowest = static_cast<int>(RobustMatcher::MIN_SPEED * SLOPE_STEPS);
    constexpr int fastest = static_cast<int>(RobustMatcher::MAX_SPEED * SLOPE_STEPS);
    std::vector<std::int64_t> keys(votes.size());
    int best = 0;
    for (int k = slowest; k <= fastest; ++k) {
        for (std::size_t i = 0; i < votes.size(); ++i)
            keys[i] = std::int64_t{SLOPE_STEPS} * votes[i].reference - std::int64_t{k} * votes[i].query;
        best = std::max(best, mostWithinOneWindow(keys, 2 * SLOPE_STEPS));
    }
    return best;
}

int CandidateIndex::votes(const IndexView& video) const {
    return mostAtOneOffset(collectVotes(video));
}

int CandidateIndex::slopedVotes(const IndexView& video) const {
    return mostOnOneSlopedLine(collectVotes(video));
}

bool CandidateIndex::isCandidate(const IndexView& video) const {
    const std::vector<Vote> votes = collectVotes(video);
    if (mostAtOneOffset(votes) >= MIN_VOTES) return true;
    // Most videos gather a vote or two by chance: too few for any line.
    return votes.size() >= static_cast<std::size_t>(MIN_SLOPED_VOTES) && mostOnOneSlopedLine(votes) >= MIN_SLOPED_VOTES;
}

}  // namespace tessaly
