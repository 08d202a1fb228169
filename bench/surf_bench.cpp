// SURF extraction cost per frame, the most expensive descriptor kind: keypoint detection on the
// whole frame plus one description per keypoint.
#include "FrameDescriptorExtractor.h"
#include "SurfFeatures.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

namespace {

// A frame with full-contrast blobs of many sizes (which the strict detector keeps) over
// smooth shading and a little noise, so that detection, orientation and description all work.
cv::Mat blobFrame(int width, int height) {
    cv::Mat frame(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 255 / width), uchar(y * 255 / height), 96);
    cv::RNG rng(2024);
    const double unit = width / 640.0;
    for (int i = 0; i < 120; ++i) {
        const cv::Point centre(rng.uniform(0, width), rng.uniform(0, height));
        const int radius = int(rng.uniform(3.0, 24.0) * unit);
        const cv::Scalar colour = (i % 2) ? cv::Scalar::all(255) : cv::Scalar::all(0);
        cv::circle(frame, centre, radius, colour, cv::FILLED, cv::LINE_AA);
    }
    cv::Mat noise(frame.size(), CV_8UC3);
    rng.fill(noise, cv::RNG::NORMAL, 0, 6);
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

}  // namespace

BENCHMARK_MAIN();
