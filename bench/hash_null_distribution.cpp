// Distances between the robust hashes of videos that share nothing: the null distribution the
// robust method's thresholds are read from. Give pairs of robust sequence data documents of
// unrelated videos; prints, over all pairs of informative samples, the distribution of the
// best-of-views bit distance and how often it falls at or below each candidate threshold.
//   hash_null_distribution A.yml B.yml [C.yml D.yml ...]
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <vector>

#include "methods/robust/RobustComparison.h"
#include "methods/robust/RobustMatcher.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: %s A.yml B.yml [C.yml D.yml ...]\n", argv[0]);
        return 2;
    }
    std::vector<std::uint64_t> histogram(tessaly::HASH_BITS + 1, 0);
    std::uint64_t pairs = 0, flat = 0, samples = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const auto a = tessaly::hashSamplesOf(tessaly::VideoSequenceData(argv[i]).getKeyFrames());
        const auto b = tessaly::hashSamplesOf(tessaly::VideoSequenceData(argv[i + 1]).getKeyFrames());
        for (const auto* side : {&a, &b})
            for (const auto& s : *side) {
                ++samples;
                if (s.structure < tessaly::RobustMatcher::MIN_STRUCTURE) ++flat;
            }
        for (const auto& x : a) {
            if (x.structure < tessaly::RobustMatcher::MIN_STRUCTURE) continue;
            for (const auto& y : b) {
                if (y.structure < tessaly::RobustMatcher::MIN_STRUCTURE) continue;
                ++histogram[static_cast<std::size_t>(tessaly::RobustMatcher::pairDistance(x, y))];
                ++pairs;
            }
        }
    }
    double mean = 0.0;
    for (std::size_t d = 0; d < histogram.size(); ++d) mean += double(d) * double(histogram[d]);
    mean /= double(pairs);
    double variance = 0.0;
    for (std::size_t d = 0; d < histogram.size(); ++d) variance += (double(d) - mean) * (double(d) - mean) * double(histogram[d]);
    std::printf("pairs %llu, mean %.1f bits, sd %.1f; flat samples %llu of %llu\n", (unsigned long long)pairs, mean,
                std::sqrt(variance / double(pairs)), (unsigned long long)flat, (unsigned long long)samples);
    std::uint64_t below = 0;
    for (std::size_t d = 0; d <= 110; ++d) {
        below += histogram[d];
        if (d >= 40 && d % 4 == 0)
            std::printf("<= %3zu bits: %10llu pairs, share %.2e\n", d, (unsigned long long)below, double(below) / double(pairs));
    }
    return 0;
}
