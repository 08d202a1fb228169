// Candidate search over the archive's 128 coarse bits, three ways, side by side in one run:
// FAISS's flat binary index (range search), a plain loop on the processor's popcount, and the
// archive's multi-index hashing (tables over the query). The codes are those of real footage:
// the robust samples of the documents in DOCS (e.g. the archive benchmark's docs folder),
// repeated with 3 % bit noise up to N codes.
//
//   archive_faiss DOCS [N] [QUERIES]
#include "archive/CandidateIndex.h"
#include "archive/Shard.h"
#include "documents/VideoSequenceData.h"
#include "methods/robust/RobustComparison.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include <faiss/IndexBinaryFlat.h>
#include <faiss/impl/AuxIndexStructures.h>
#include <time.h>

using namespace tessaly;

namespace {

double cpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

struct Timing {
    double wall, cpu;
};

template <typename F>
Timing timed(const F& f) {
    const auto w = std::chrono::steady_clock::now();
    const double c = cpuSeconds();
    f();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - w).count(), cpuSeconds() - c};
}

// `target("popcnt")` lets the compiler emit the processor's popcount instruction in this function
// alone. Each pair's distance is the popcount of two XORed 64-bit words, and `+` binds tighter
// than `<=`, so the sum is compared with the radius. The comparison's 0 or 1 is added to the
// count.
__attribute__((target("popcnt"))) std::size_t plainLoop(const std::vector<IndexedSample>& db,
                                                        const std::vector<HashSample>& queries, int radius) {
    std::size_t hits = 0;
    for (const HashSample& q : queries)
        for (const IndexedSample& d : db)
            hits += __builtin_popcountll(q.whole.words[0] ^ d.wholeOdd) +
                        __builtin_popcountll(q.whole.words[2] ^ d.wholeEven) <=
                    radius;
    return hits;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: archive_faiss DOCS [N] [QUERIES]\n");
        return 2;
    }
    // Defaults are one million archived codes and a thousand queries.
    const std::size_t n = argc > 2 ? std::stoul(argv[2]) : 1000000;
    const std::size_t queryCount = argc > 3 ? std::stoul(argv[3]) : 1000;
    std::vector<HashSample> real;
    // Samples whose structure falls below RobustMatcher::MIN_STRUCTURE are left out.
    for (const auto& e : std::filesystem::directory_iterator(argv[1])) {
        const VideoSequenceData data(e.path().string());
        for (const HashSample& s : hashSamplesOf(data.getKeyFrames()))
            if (s.structure >= RobustMatcher::MIN_STRUCTURE) real.push_back(s);
    }
    // The fixed seed makes every run build the same noisy codes, so the three methods' timings and
    // pair counts stay comparable across runs.
    std::mt19937_64 random(7);
    std::bernoulli_distribution flip(0.03);
    std::vector<IndexedSample> db;
    std::vector<std::uint8_t> codes;
    for (std::size_t i = 0; i < n; ++i) {
        // The real samples are cycled through; with 500 real samples, code 1200 starts from sample
        // 200.
        HashSample s = real[i % real.size()];
        // Each bit of these four words flips with probability 0.03. The reshaped words are noised
        // too, though only multi-index hashing reads them.
        for (auto* w : {&s.whole.words[0], &s.whole.words[2], &s.reshaped.words[0], &s.reshaped.words[2]})
            for (int b = 0; b < 64; ++b)
                if (flip(random)) *w ^= 1ull << b;
        db.push_back(indexedSampleOf(s));
        // FAISS sees each code as 16 bytes: whole word 0, then whole word 2, in the machine's byte
        // order. These are the same two query words that plainLoop compares.
        const std::uint64_t bits[2] = {s.whole.words[0], s.whole.words[2]};
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(bits);
        codes.insert(codes.end(), bytes, bytes + 16);
    }
    std::vector<HashSample> queries;
    std::vector<std::uint8_t> queryCodes;
    for (std::size_t i = 0; i < queryCount; ++i) {
        // Queries step through the real samples by 7919 and carry no noise; with 500 real samples,
        // query 1 is sample 419.
        const HashSample& s = real[(i * 7919) % real.size()];
        queries.push_back(s);
        const std::uint64_t bits[2] = {s.whole.words[0], s.whole.words[2]};
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(bits);
        queryCodes.insert(queryCodes.end(), bytes, bytes + 16);
    }
    const int radius = CandidateIndex::VOTE_DISTANCE;
    std::printf("%zu archived codes of %zu real samples, %zu queries, radius %d of 128 bits (whole view only)\n", n,
                real.size(), queryCount, radius);

    // Each count is the number of query-code pairs within the radius that its method reports.
    std::size_t faissHits = 0, loopHits = 0, mihHits = 0;
    faiss::IndexBinaryFlat index(128);
    index.add(static_cast<faiss::Index::idx_t>(n), codes.data());
    const Timing faissTime = timed([&] {
        // The result holds cumulative offsets per query.
        faiss::RangeSearchResult result(static_cast<faiss::Index::idx_t>(queryCount));
        // FAISS's range search keeps distances strictly below the radius.
        index.range_search(static_cast<faiss::Index::idx_t>(queryCount), queryCodes.data(), radius + 1, &result);
        // lims[queryCount] is the end offset of the last query, so it totals the pairs of every
        // query.
        faissHits = result.lims[queryCount];
    });
    const Timing loopTime = timed([&] { loopHits = plainLoop(db, queries, radius); });
    const Timing mihTime = timed([&] {
        // Building the multi-index tables over the queries is inside the timed work. Every
        // archived sample then probes them once.
        const CandidateIndex mih(queries);
        std::vector<int> close;
        for (const IndexedSample& d : db) {
            mih.closeQuerySamples(d, close);
            mihHits += close.size();
        }
    });
    std::printf("%-34s %10s %10s %12s %10s\n", "method", "wall s", "cpu s", "pairs found", "cpu ratio");
    // The cpu ratio divides each method's CPU seconds by the plain loop's, which is why the loop's
    // row shows 1.0.
    std::printf("%-34s %10.3f %10.3f %12zu %10.2f\n", "FAISS IndexBinaryFlat range_search", faissTime.wall, faissTime.cpu,
                faissHits, faissTime.cpu / loopTime.cpu);
    std::printf("%-34s %10.3f %10.3f %12zu %10.2f\n", "plain loop, popcnt", loopTime.wall, loopTime.cpu, loopHits, 1.0);
    std::printf("%-34s %10.3f %10.3f %12zu %10.2f\n", "multi-index hashing (all views)", mihTime.wall, mihTime.cpu,
                mihHits, mihTime.cpu / loopTime.cpu);
    std::printf("(multi-index hashing also checks the reshaped and mirrored views, 6 comparisons a pair, and finds only\n"
                " pairs that share a 16-bit piece exactly)\n");
    return 0;
}
