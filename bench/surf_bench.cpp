// SURF extraction cost per frame, the most expensive descriptor kind: keypoint detection on the
// whole frame plus one description per keypoint. The description and the distance of two frames
// are also timed with rows of 64 and of 128 values side by side in one run, which shows what the
// extended rows cost.
#include "descriptors/FrameDescriptorExtractor.h"
#include "descriptors/SurfFeatures.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <vector>

namespace {

// A frame with full-contrast blobs of many sizes (which the strict detector keeps): white discs
// on black, black discs in a white quarter, a few coloured boxes and a little noise, so that
// detection, orientation and description all have work to do.
cv::Mat blobFrame(int width, int height) {
    cv::Mat frame(height, width, CV_8UC3, cv::Scalar::all(0));
    const cv::Rect whiteQuarter(width / 2, 0, width / 2, height / 2);
    frame(whiteQuarter).setTo(cv::Scalar::all(255));
    cv::RNG rng(2024);
    const double unit = width / 640.0;
    for (int i = 0; i < 150; ++i) {
        const cv::Point centre(rng.uniform(0, width), rng.uniform(0, height));
        const int radius = int(rng.uniform(3.0, 20.0) * unit);
        const cv::Scalar colour = whiteQuarter.contains(centre) ? cv::Scalar::all(0) : cv::Scalar::all(255);
        cv::circle(frame, centre, radius, colour, cv::FILLED, cv::LINE_AA);
    }
    for (int i = 0; i < 20; ++i) {
        const cv::Rect box(rng.uniform(0, width), rng.uniform(0, height), int(rng.uniform(5.0, 40.0) * unit),
                           int(rng.uniform(5.0, 40.0) * unit));
        cv::rectangle(frame, box, cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256)), cv::FILLED);
    }
    cv::Mat noise(frame.size(), CV_8UC3);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 4);
    cv::add(frame, noise, frame);
    return frame;
}

void BM_SurfExtract(benchmark::State& state) {
    const cv::Mat frame = blobFrame(int(state.range(0)), int(state.range(1)));
    const tessaly::SurfFrameDescriptorExtractor extractor;
    int rows = 0;
    for (auto _ : state) {
        cv::Ptr<tessaly::FrameDescriptor> descriptor = extractor.extract(frame);
        benchmark::DoNotOptimize(descriptor);
        rows = descriptor.dynamicCast<tessaly::SurfFrameDescriptorExtractor::SurfFrameDescriptor>()
                   ->getDescriptors()
                   .rows;
    }
    state.counters["keypoints"] = rows;
}
BENCHMARK(BM_SurfExtract)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

// Detection alone, with the extractor's strict settings.
void BM_SurfDetect(benchmark::State& state) {
    const cv::Mat frame = blobFrame(int(state.range(0)), int(state.range(1)));
    const tessaly::SurfFeatures detector(4000.0, 4, 2, true, false);
    std::vector<cv::KeyPoint> keypoints;
    for (auto _ : state) {
        detector.detect(frame, keypoints);
        benchmark::DoNotOptimize(keypoints.data());
    }
    state.counters["keypoints"] = double(keypoints.size());
}
BENCHMARK(BM_SurfDetect)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

// The strict detector's keypoints of a frame described in rows of 64 (compact) or 128
// (extended) values: the extractor uses the extended form, the compact one is its baseline.
struct DescribedFrame {
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat rows;
};

DescribedFrame describedFrame(const cv::Mat& frame, bool extended) {
    DescribedFrame d;
    tessaly::SurfFeatures(4000.0, 4, 2, true, false).detect(frame, d.keypoints);
    tessaly::SurfFeatures(100.0, 4, 2, extended, false).compute(frame, d.keypoints, d.rows);
    return d;
}

// Description alone; range(2) is 1 for extended rows.
void BM_SurfDescribe(benchmark::State& state) {
    const cv::Mat frame = blobFrame(int(state.range(0)), int(state.range(1)));
    const bool extended = state.range(2) != 0;
    DescribedFrame d = describedFrame(frame, extended);
    const tessaly::SurfFeatures describer(100.0, 4, 2, extended, false);
    for (auto _ : state) {
        describer.compute(frame, d.keypoints, d.rows);
        benchmark::DoNotOptimize(d.rows.data);
    }
    state.counters["keypoints"] = d.rows.rows;
}
BENCHMARK(BM_SurfDescribe)->ArgsProduct({{640}, {480}, {0, 1}})->ArgsProduct({{1920}, {1080}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// One cell of a comparison matrix: the distance of two different frames' descriptors, which
// matches every keypoint row of one against every row of the other. range(0) is 1 for extended rows.
void BM_SurfDistance(benchmark::State& state) {
    const bool extended = state.range(0) != 0;
    const cv::Mat frame = blobFrame(640, 480);
    cv::Mat mirrored;
    cv::flip(frame, mirrored, 1);
    using Descriptor = tessaly::SurfFrameDescriptorExtractor::SurfFrameDescriptor;
    const Descriptor a(describedFrame(frame, extended).rows);
    const Descriptor b(describedFrame(mirrored, extended).rows);
    for (auto _ : state) benchmark::DoNotOptimize(a.distance(b));
    state.counters["rows"] = a.getDescriptors().rows;
}
BENCHMARK(BM_SurfDistance)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
