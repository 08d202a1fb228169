// Needleman-Wunsch segment extraction on the matrix of two 2-hour videos (7200 x 7200
// keyframes). Target: 1 s or less, with about one byte of extra memory per cell (aim: 60 MB or
// less on top of the input matrix); the extra peak resident memory is reported as a counter.
//
//   build/bench/nw_bench
//
// The matrix is noise with a few planted diagonal matches, as two videos sharing scenes give.
// Peak memory is read from /proc/self/status (VmHWM) after resetting it through
// /proc/self/clear_refs, so it counts what the extraction itself touched.

#include "methods/classic/SegmentsExtractor.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <fstream>
#include <string>

namespace {

constexpr int KEYFRAMES = 7200;

const tessaly::SimilarityMatrix& plantedMatrix() {
    static tessaly::SimilarityMatrix m;
    if (m.empty()) {
        cv::Mat noise(KEYFRAMES, KEYFRAMES, CV_32F);
        cv::RNG rng(77);
        rng.fill(noise, cv::RNG::UNIFORM, 2000.0, 4000.0);
        const int starts[][3] = {{100, 900, 700}, {1500, 2000, 1200}, {4000, 3500, 2500}, {6600, 6100, 500}};
        for (const auto& s : starts)
            for (int k = 0; k < s[2] && s[0] + k < KEYFRAMES && s[1] + k < KEYFRAMES; ++k)
                noise.at<float>(s[0] + k, s[1] + k) = float(rng.uniform(0.0, 300.0));
        m = tessaly::SimilarityMatrix(noise);
    }
    return m;
}

long statusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

bool resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return bool(clear.flush());
}

void BM_NeedlemanWunschExtract(benchmark::State& state) {
    const tessaly::SimilarityMatrix& m = plantedMatrix();
    tessaly::NeedlemanWunschSegmentsExtractor extractor;
    extractor.setSimilarityThreshold(0.5);
    size_t found = 0;
    double extraMiB = -1;
    for (auto _ : state) {
        state.PauseTiming();
        const long before = statusKiB("VmRSS:");
        const bool peakReset = resetPeak();
        state.ResumeTiming();
        std::vector<tessaly::SegmentIndices> indices;
        extractor.extractIndices(m, {}, {}, indices);
        state.PauseTiming();
        if (peakReset) extraMiB = double(statusKiB("VmHWM:") - before) / 1024.0;
        found = indices.size();
        state.ResumeTiming();
    }
    state.counters["segments"] = double(found);
    state.counters["extra_peak_MiB"] = extraMiB;
}

}  // namespace

BENCHMARK(BM_NeedlemanWunschExtract)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BENCHMARK_MAIN();
