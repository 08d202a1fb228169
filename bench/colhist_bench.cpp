// Colour histogram extraction per frame at common video sizes, single-threaded.
// Target: a 1920 x 1080 frame in 8 ms or less on one core.
//
//   build/bench/colhist_bench
//
// The frames look like camera footage to the histogram: smooth colour fields with edges and a
// little sensor noise, so bins repeat in runs as they do in real video, unlike pure noise.

#include "descriptors/FrameDescriptorExtractor.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

cv::Mat naturalLookingFrame(int width, int height, unsigned seed) {
    cv::RNG rng(seed);
    cv::Mat coarse(height / 24 + 2, width / 24 + 2, CV_8UC3);
    rng.fill(coarse, cv::RNG::UNIFORM, 0, 256);
    cv::Mat frame;
    cv::resize(coarse, frame, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
    for (int i = 0; i < 40; ++i) {
        const cv::Point centre(rng.uniform(0, width), rng.uniform(0, height));
        const int radius = rng.uniform(height / 40, height / 6);
        const cv::Scalar colour(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
        cv::circle(frame, centre, radius, colour, cv::FILLED, cv::LINE_AA);
    }
    cv::Mat noise(frame.size(), CV_8UC3);
    rng.fill(noise, cv::RNG::NORMAL, 0, 4);
    frame += noise;
    return frame;
}

void BM_ColHistExtract(benchmark::State& state) {
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    const cv::Mat frame = naturalLookingFrame(width, height, 12345u);
    const tessaly::ColHistFrameDescriptorExtractor extractor;
    for (auto _ : state) {
        cv::Ptr<tessaly::FrameDescriptor> descriptor = extractor.extract(frame);
        benchmark::DoNotOptimize(descriptor->getVector().data);
    }
    state.counters["Mpixel/s"] = benchmark::Counter(double(width) * height * double(state.iterations()) / 1e6,
                                                    benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_ColHistExtract)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
