// Distance matrix of two 2-hour videos: 7200 x 7200 keyframes with 1024-byte colour-histogram
// descriptors. Target: 2.5 s or less on a 2-core machine, at least as fast as OpenCV's
// cv::batchDistance(..., NORM_L2) on the same data, which is timed in the same run; the ratio is
// printed at the end.
//
//   build/bench/comparer_bench
//
// BM_Kernel runs the bulk kernel on the descriptor matrices; BM_Comparer goes through
// BruteForceVideoComparer::compare on keyframe lists, so it also pays for packing the
// descriptors. BM_KernelSmall compares every kernel this processor runs on a quarter of the
// size (1800 x 1800), so that the slow portable one stays affordable.

#include "methods/classic/VideoComparer.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <cstdio>
#include <map>
#include <string>

namespace {

constexpr int KEYFRAMES = 7200;
constexpr int LENGTH = 1024;

const cv::Mat& descriptors(int which) {
    static cv::Mat sets[2];
    if (sets[which].empty()) {
        cv::RNG rng(1000 + which);
        sets[which].create(KEYFRAMES, LENGTH, CV_8U);
        rng.fill(sets[which], cv::RNG::UNIFORM, 0, 256);
    }
    return sets[which];
}

const char* kernelName(tessaly::ByteL2Kernel k) {
    switch (k) {
        case tessaly::ByteL2Kernel::AVX512_VNNI:
            return "avx512-vnni";
        case tessaly::ByteL2Kernel::AVX2:
            return "avx2";
        default:
            return "portable";
    }
}

void BM_Kernel(benchmark::State& state) {
    const tessaly::ByteL2Kernel kernel = tessaly::fastestByteL2Kernel();
    state.SetLabel(std::string(kernelName(kernel)) + ", " + std::to_string(tessaly::comparisonThreadCount()) +
                   " threads");
    cv::Mat distances;
    for (auto _ : state) {
        tessaly::byteRowL2Distances(descriptors(0), descriptors(1), distances, kernel);
        benchmark::DoNotOptimize(distances.data);
    }
}

void BM_BatchDistance(benchmark::State& state) {
    state.SetLabel(std::to_string(cv::getNumThreads()) + " OpenCV threads");
    cv::Mat distances;
    for (auto _ : state) {
        cv::batchDistance(descriptors(0), descriptors(1), distances, CV_32F, cv::noArray(), cv::NORM_L2);
        benchmark::DoNotOptimize(distances.data);
    }
}

void BM_Comparer(benchmark::State& state) {
    tessaly::KeyFrames ref(tessaly::FrameDescriptor::COLHIST), query(tessaly::FrameDescriptor::COLHIST);
    for (int i = 0; i < KEYFRAMES; ++i) {
        ref.push_back(cv::makePtr<tessaly::KeyFrame>(
            cv::makePtr<tessaly::VectorFrameDescriptor>(1, descriptors(0).row(i).clone()), i * 25, i));
        query.push_back(cv::makePtr<tessaly::KeyFrame>(
            cv::makePtr<tessaly::VectorFrameDescriptor>(1, descriptors(1).row(i).clone()), i * 25, i));
    }
    tessaly::BruteForceVideoComparer comparer;
    for (auto _ : state) {
        tessaly::SimilarityMatrix m = comparer.compare(ref, query);
        benchmark::DoNotOptimize(m.data);
    }
}

void BM_KernelSmall(benchmark::State& state) {
    const auto kernel = static_cast<tessaly::ByteL2Kernel>(state.range(0));
    if (!tessaly::isByteL2KernelSupported(kernel)) {
        state.SkipWithError("not supported by this processor");
        return;
    }
    state.SetLabel(kernelName(kernel));
    const cv::Mat ref = descriptors(0).rowRange(0, KEYFRAMES / 4), query = descriptors(1).rowRange(0, KEYFRAMES / 4);
    cv::Mat distances;
    for (auto _ : state) {
        tessaly::byteRowL2Distances(ref, query, distances, kernel);
        benchmark::DoNotOptimize(distances.data);
    }
}

// Console output as usual, plus the real time of each benchmark kept for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                seconds[run.benchmark_name()] = run.real_accumulated_time / double(run.iterations);
    }
    std::map<std::string, double> seconds;
};

}  // namespace

BENCHMARK(BM_Kernel)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BatchDistance)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Comparer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_KernelSmall)
    ->Arg(int(tessaly::ByteL2Kernel::PORTABLE))
    ->Arg(int(tessaly::ByteL2Kernel::AVX2))
    ->Arg(int(tessaly::ByteL2Kernel::AVX512_VNNI))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto kernel = reporter.seconds.find("BM_Kernel/iterations:3/real_time");
    const auto batch = reporter.seconds.find("BM_BatchDistance/iterations:3/real_time");
    if (kernel != reporter.seconds.end() && batch != reporter.seconds.end())
        std::printf("\n7200 x 7200 x 1024 bytes: kernel %.3f s, cv::batchDistance %.3f s, kernel / batchDistance = %.3f "
                    "(target: kernel <= 2.5 s and ratio <= 1)\n",
                    kernel->second, batch->second, kernel->second / batch->second);
    benchmark::Shutdown();
    return 0;
}
