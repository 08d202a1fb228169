// The robust comparison of two analysed 2-hour videos (36,000 samples each at 5 per second), as
// `tessaly-cli compare --method robust A.yml B.yml` runs it. Target: 3 s or less on 2 cores,
// at most 500 MB peak memory (reported as the counter peak_MB, the process's maximum resident
// size). BM_RobustMatch times the matcher alone; BM_RobustCompareDocuments adds reading both
// YAML documents. BM_RobustPicture draws `compare --matrix` of the two documents (run it alone,
// --benchmark_filter=Picture, for its own peak memory); it reports CPU time over all threads.
//
//   build/bench/robust_compare_bench
//
// The synthetic videos are made of shots: the hash drifts a few bits from sample to sample
// inside a shot and starts afresh at the next one. The query shows ten one-minute stretches
// of the reference, with 10 % of their bits flipped (a hard re-encode), between shots of its own.

#include "report/ComparisonPicture.h"
#include "methods/robust/RobustComparison.h"
#include "methods/robust/RobustHashDescriptor.h"
#include "methods/robust/RobustMatcher.h"
#include "documents/VideoSequenceData.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

constexpr int SAMPLES = 36000;
constexpr int SHOT = 25;  // samples per shot: 5 s

tessaly::PerceptualHash randomHash(std::mt19937_64& random) {
    tessaly::PerceptualHash h;
    for (auto& w : h.words) w = random();
    return h;
}

void flipBits(tessaly::PerceptualHash& h, int bits, std::mt19937_64& random) {
    for (int i = 0; i < bits; ++i) {
        const unsigned bit = static_cast<unsigned>(random() % 256);
        h.words[bit / 64] ^= std::uint64_t(1) << (bit % 64);
    }
}

std::vector<tessaly::HashSample> shots(int count, std::mt19937_64& random) {
    std::vector<tessaly::HashSample> samples;
    tessaly::PerceptualHash current;
    for (int k = 0; k < count; ++k) {
        if (k % SHOT == 0) current = randomHash(random);
        flipBits(current, 3, random);
        samples.push_back({current, randomHash(random), current, 20.0});
    }
    return samples;
}

struct Pair {
    std::vector<tessaly::HashSample> ref, query;
};

const Pair& samples() {
    static Pair pair;
    if (pair.ref.empty()) {
        std::mt19937_64 random(7);
        pair.ref = shots(SAMPLES, random);
        pair.query = shots(SAMPLES, random);
        for (int copy = 0; copy < 10; ++copy) {
            const int from = 1000 + copy * 3500, to = 500 + copy * 3400;
            for (int k = 0; k < 300; ++k) {
                tessaly::HashSample s = pair.ref[static_cast<size_t>(from + k)];
                flipBits(s.whole, 26, random);
                pair.query[static_cast<size_t>(to + k)] = s;
            }
        }
    }
    return pair;
}

cv::Ptr<tessaly::VideoSequenceData> document(const std::vector<tessaly::HashSample>& list) {
    tessaly::KeyFrames keyFrames(tessaly::FrameDescriptor::ROBUSTHASH);
    keyFrames.setSamplingRate(tessaly::ROBUST_SAMPLING_RATE);
    for (size_t k = 0; k < list.size(); ++k)
        keyFrames.push_back(cv::makePtr<tessaly::KeyFrame>(
            cv::makePtr<tessaly::RobustHashDescriptor>(list[k].whole, list[k].reshaped, list[k].between,
                                                       list[k].structure),
            static_cast<int>(k) * 5, static_cast<int>(k)));
    tessaly::VideoSequence::Meta meta;
    meta.fps = 25.0;
    meta.length = static_cast<int>(list.size()) * 5;
    return cv::makePtr<tessaly::VideoSequenceData>(keyFrames, meta, tessaly::VideoSequenceData::Additional());
}

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

void BM_RobustMatch(benchmark::State& state) {
    const Pair& pair = samples();
    size_t found = 0;
    for (auto _ : state) {
        const auto matches = tessaly::RobustMatcher().match(pair.ref, pair.query);
        found = matches.size();
        benchmark::DoNotOptimize(matches.data());
    }
    state.counters["stretches"] = static_cast<double>(found);
    state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(BM_RobustMatch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_RobustCompareDocuments(benchmark::State& state) {
    const Pair& pair = samples();
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tessaly-robust-bench";
    std::filesystem::create_directories(dir);
    const std::string refPath = (dir / "ref.yml").string(), queryPath = (dir / "query.yml").string();
    document(pair.ref)->save(refPath);
    document(pair.query)->save(queryPath);
    size_t found = 0;
    for (auto _ : state) {
        const tessaly::VideoSequenceData ref(refPath), query(queryPath);
        found = tessaly::compareRobustly(ref, query, 0.5).segments.size();
    }
    std::filesystem::remove_all(dir);
    state.counters["segments"] = static_cast<double>(found);
    state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(BM_RobustCompareDocuments)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_RobustPicture(benchmark::State& state) {
    const Pair& pair = samples();
    const cv::Ptr<tessaly::VideoSequenceData> ref = document(pair.ref), query = document(pair.query);
    const tessaly::RobustComparison found = tessaly::compareRobustly(*ref, *query, 0.5);
    cv::Mat picture;
    for (auto _ : state) picture = tessaly::drawRobustComparisonPicture(*ref, *query, found.segments);
    state.counters["side"] = picture.cols;
    state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(BM_RobustPicture)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
