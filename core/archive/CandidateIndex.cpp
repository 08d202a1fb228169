#include "archive/CandidateIndex.h"

#include <algorithm>

namespace tessaly {

namespace {

constexpr int BUCKETS = 1 << 16;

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

}  // namespace

CandidateIndex::CandidateIndex(const std::vector<HashSample>& query) {
    for (std::size_t q = 0; q < query.size(); ++q) {
        const HashSample& s = query[q];
        if (s.structure < RobustMatcher::MIN_STRUCTURE) continue;
        const int index = static_cast<int>(q);
        // Mirroring negates the odd horizontal frequencies: the odd word inverted.
        variants.push_back({s.whole.words[0], s.whole.words[2], index, true});
        variants.push_back({~s.whole.words[0], s.whole.words[2], index, true});
        variants.push_back({s.reshaped.words[0], s.reshaped.words[2], index, false});
        variants.push_back({~s.reshaped.words[0], s.reshaped.words[2], index, false});
    }
    for (int p = 0; p < PIECES; ++p) {
        starts[p].assign(BUCKETS + 1, 0);
        for (const Variant& v : variants) ++starts[p][pieceOf(v.odd, v.even, p) + 1];
        for (int b = 0; b < BUCKETS; ++b) starts[p][b + 1] += starts[p][b];
        entries[p].resize(variants.size());
        std::vector<std::uint32_t> fill(starts[p].begin(), starts[p].end() - 1);
        for (std::size_t i = 0; i < variants.size(); ++i)
            entries[p][fill[pieceOf(variants[i].odd, variants[i].even, p)]++] = static_cast<std::uint32_t>(i);
    }
}

void CandidateIndex::closeQuerySamples(const IndexedSample& sample, std::vector<int>& out) const {
    out.clear();
    // The matcher compares whole with whole and either side's reshaped with the other's whole;
    // never reshaped with reshaped.
    for (const bool archivedWhole : {true, false}) {
        const std::uint64_t odd = archivedWhole ? sample.wholeOdd : sample.reshapedOdd;
        const std::uint64_t even = archivedWhole ? sample.wholeEven : sample.reshapedEven;
        for (int p = 0; p < PIECES; ++p) {
            const std::uint32_t key = pieceOf(odd, even, p);
            for (std::uint32_t e = starts[p][key]; e < starts[p][key + 1]; ++e) {
                const Variant& v = variants[entries[p][e]];
                if (!archivedWhole && !v.whole) continue;
                const std::uint64_t xOdd = v.odd ^ odd, xEven = v.even ^ even;
                if (metEarlier(xOdd, xEven, p)) continue;
                if (__builtin_popcountll(xOdd) + __builtin_popcountll(xEven) <= VOTE_DISTANCE) out.push_back(v.query);
            }
        }
    }
    if (out.size() > 1) {
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }
}

int CandidateIndex::votes(const IndexView& video) const {
    if (variants.empty()) return 0;
    std::vector<int> offsets, close;
    for (std::size_t r = 0; r < video.count; ++r) {
        if (!video.isInformative(r)) continue;
        closeQuerySamples(video.samples[r], close);
        for (int q : close) offsets.push_back(static_cast<int>(r) - q);
    }
    if (offsets.size() < static_cast<std::size_t>(MIN_VOTES)) return static_cast<int>(offsets.size());
    std::sort(offsets.begin(), offsets.end());
    // Most votes within any window of three neighbouring offsets.
    int best = 0;
    std::size_t low = 0;
    for (std::size_t high = 0; high < offsets.size(); ++high) {
        while (offsets[high] - offsets[low] > 2) ++low;
        best = std::max(best, static_cast<int>(high - low + 1));
    }
    return best;
}

}  // namespace tessaly
