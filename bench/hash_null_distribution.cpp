// Distances between the robust hashes of videos that share nothing: the null distribution the
// robust method's thresholds are read from. Give pairs of robust sequence data documents of
// unrelated videos (reference, query); prints
//  - over all pairs of informative samples, the distribution of the best-of-views bit distance
//    and how often it falls at or below each candidate threshold;
//  - over every window of a few consecutive query samples along every offset (the runs a chance
//    stretch is made of, with the matcher's tolerance of a sample either way), how many of them
//    come within the match distance and how low the window's mean distance goes, for windows of
//    any place and for windows that begin and end at a cut in both videos.
//   hash_null_distribution A.yml B.yml [C.yml D.yml ...]
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "methods/robust/RobustComparison.h"
#include "methods/robust/RobustHashDescriptor.h"
#include "methods/robust/RobustMatcher.h"

namespace {

using tessaly::HashSample;
using tessaly::RobustMatcher;

constexpr int MATCH_DISTANCE = 76;
constexpr std::array<int, 13> WINDOWS = {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

struct WindowFigures {
    std::uint64_t windows = 0;
    std::uint64_t allMatch = 0;     // every sample within the match distance
    std::uint64_t allButOne = 0;    // all but one
    int mostMatches = 0;
    double lowestMean = 1e9;        // lowest mean distance of a window
    std::vector<double> means;      // for quantiles
};

struct RunFigures {
    std::array<WindowFigures, WINDOWS.size()> anywhere, betweenCuts;
};

double quantile(std::vector<double> values, double q) {
    if (values.empty()) return NAN;
    const std::size_t k = std::min(values.size() - 1, static_cast<std::size_t>(q * double(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<long>(k), values.end());
    return values[k];
}

// The windows along one offset: `distances` from query sample `firstQuery` on.
void addWindows(const std::vector<int>& distances, int firstQuery, int offset, const std::vector<bool>& queryCuts,
                const std::vector<bool>& refCuts, RunFigures& figures) {
    const int n = static_cast<int>(distances.size());
    for (std::size_t w = 0; w < WINDOWS.size(); ++w) {
        const int length = WINDOWS[w];
        for (int start = 0; start + length <= n; ++start) {
            int matches = 0, sum = 0;
            bool known = true;
            for (int i = start; i < start + length; ++i) {
                if (distances[static_cast<std::size_t>(i)] > tessaly::HASH_BITS) {
                    known = false;
                    break;
                }
                sum += distances[static_cast<std::size_t>(i)];
                matches += distances[static_cast<std::size_t>(i)] <= MATCH_DISTANCE;
            }
            if (!known) continue;
            const bool cuts =
                tessaly::boundedByCuts(queryCuts, refCuts, firstQuery + start, firstQuery + start + length - 1, offset);
            for (WindowFigures* f : {&figures.anywhere[w], cuts ? &figures.betweenCuts[w] : nullptr}) {
                if (!f) continue;
                ++f->windows;
                f->allMatch += matches == length;
                f->allButOne += matches >= length - 1;
                f->mostMatches = std::max(f->mostMatches, matches);
                const double mean = double(sum) / length;
                f->lowestMean = std::min(f->lowestMean, mean);
                f->means.push_back(mean);
            }
        }
    }
}

// Every offset of reference and query: the probe distances along it.
void addPair(const std::vector<HashSample>& reference, const std::vector<HashSample>& query, RunFigures& figures) {
    const std::vector<bool> refCuts = tessaly::shotStarts(reference), queryCuts = tessaly::shotStarts(query);
    const int nr = static_cast<int>(reference.size()), nq = static_cast<int>(query.size());
    for (int offset = -nq + 1; offset < nr; ++offset) {
        std::vector<int> distances;
        const int first = std::max(0, -offset);
        for (int q = first; q < nq && q + offset < nr; ++q)
            distances.push_back(RobustMatcher::diagonalDistance(reference, q + offset, query[static_cast<std::size_t>(q)]));
        addWindows(distances, first, offset, queryCuts, refCuts, figures);
    }
}

void printWindows(const char* title, const std::array<WindowFigures, WINDOWS.size()>& figures) {
    std::printf("%s\n  samples  windows       all<=%d  all-but-1  most  lowest-mean  mean-q1e-4  mean-q1e-3\n", title,
                MATCH_DISTANCE);
    for (std::size_t w = 0; w < WINDOWS.size(); ++w) {
        const WindowFigures& f = figures[w];
        std::printf("  %7d  %11llu  %9llu  %9llu  %4d  %11.1f  %10.1f  %10.1f\n", WINDOWS[w],
                    (unsigned long long)f.windows, (unsigned long long)f.allMatch, (unsigned long long)f.allButOne,
                    f.mostMatches, f.lowestMean, quantile(f.means, 1e-4), quantile(f.means, 1e-3));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: %s A.yml B.yml [C.yml D.yml ...]\n", argv[0]);
        return 2;
    }
    tessaly::registerRobustHashKind();
    std::vector<std::uint64_t> histogram(tessaly::HASH_BITS + 1, 0);
    std::uint64_t pairs = 0, flat = 0, samples = 0;
    RunFigures runs;
    for (int i = 1; i + 1 < argc; i += 2) {
        const auto a = tessaly::hashSamplesOf(tessaly::VideoSequenceData(argv[i]).getKeyFrames());
        const auto b = tessaly::hashSamplesOf(tessaly::VideoSequenceData(argv[i + 1]).getKeyFrames());
        for (const auto* side : {&a, &b})
            for (const auto& s : *side) {
                ++samples;
                if (s.structure < RobustMatcher::MIN_STRUCTURE) ++flat;
            }
        for (const auto& x : a) {
            if (x.structure < RobustMatcher::MIN_STRUCTURE) continue;
            for (const auto& y : b) {
                if (y.structure < RobustMatcher::MIN_STRUCTURE) continue;
                ++histogram[static_cast<std::size_t>(RobustMatcher::pairDistance(x, y))];
                ++pairs;
            }
        }
        addPair(a, b, runs);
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
    printWindows("windows of consecutive query samples along every offset, anywhere:", runs.anywhere);
    printWindows("the same, one shot in both videos (tessaly::boundedByCuts):", runs.betweenCuts);
    return 0;
}
