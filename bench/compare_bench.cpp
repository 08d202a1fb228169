// The whole comparison of two analysed 2-hour videos (7200 keyframes each, 1024-byte colour
// histograms), as the window's worker and `tessaly-cli compare` run it: the comparer, then the
// Needleman-Wunsch extractor with the starting sensitivity (threshold 0.5). Target: a few
// seconds. BM_LoadDocuments times reading both videos' sequence data documents (YAML), the
// step that `tessaly-cli compare A.yml B.yml` adds in front.
//
//   build/bench/compare_bench
//
// BM_TenHours compares two 10-hour videos (36,000 keyframes each) through the pipeline the
// command line uses, once without holding the distance matrix (the default) and once holding it
// (as --matrix does), in that order: the peak resident size reported after each (getrusage)
// only grows, so the first is the streamed comparison's own peak. Run it alone:
//
//   build/bench/compare_bench --benchmark_filter=TenHours
//
// The synthetic videos are made of scenes: keyframes of one scene share a base histogram with a
// little noise. The query shows four stretches of the reference between scenes of its own.

#include "comparison/ComparisonPipeline.h"
#include "methods/classic/SegmentsExtractor.h"
#include "methods/classic/VideoComparer.h"
#include "documents/VideoSequenceData.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int KEYFRAMES = 7200;
constexpr int LENGTH = 1024;
constexpr int SCENE = 40;  // keyframes per scene

cv::Mat sceneKeyFrame(int scene, cv::RNG& noise) {
    cv::RNG base(9000 + scene);
    cv::Mat v(1, LENGTH, CV_8U);
    base.fill(v, cv::RNG::UNIFORM, 0, 200);
    cv::Mat jitter(1, LENGTH, CV_8U);
    noise.fill(jitter, cv::RNG::UNIFORM, 0, 8);
    return v + jitter;
}

cv::Ptr<tessaly::VideoSequenceData> video(const std::vector<int>& sceneOfKeyFrame, unsigned seed);

// Reference scenes of SCENE keyframes; the query shows four stretches of the reference (start,
// count, scaled by `scale`) between scenes of its own.
void scenePair(int keyFrames, int scale, std::vector<int>& ref, std::vector<int>& query) {
    ref.assign(size_t(keyFrames), 0);
    query.clear();
    for (int k = 0; k < keyFrames; ++k) ref[size_t(k)] = k / SCENE;
    // Foreign scenes are numbered from 100000; shared stretches copy reference scenes.
    const int shared[][2] = {{600, 900}, {2000, 1500}, {4200, 1200}, {6000, 800}};
    int foreign = 100000;
    for (const auto& s : shared) {
        for (int k = 0; k < 700 * scale; ++k) query.push_back(foreign + k / SCENE);
        foreign += 1000 * scale;
        for (int k = 0; k < s[1] * scale; ++k) query.push_back(ref[size_t(s[0] * scale + k)]);
    }
    query.resize(size_t(keyFrames), foreign);
}

cv::Ptr<tessaly::VideoSequenceData> video(const std::vector<int>& sceneOfKeyFrame, unsigned seed) {
    cv::RNG noise(seed);
    tessaly::KeyFrames list(tessaly::FrameDescriptor::COLHIST);
    for (size_t k = 0; k < sceneOfKeyFrame.size(); ++k)
        list.push_back(cv::makePtr<tessaly::KeyFrame>(
            cv::makePtr<tessaly::VectorFrameDescriptor>(1, sceneKeyFrame(sceneOfKeyFrame[k], noise)), int(k) * 25,
            int(k)));
    tessaly::VideoSequence::Meta meta;
    meta.fps = 25.0;
    meta.length = int(sceneOfKeyFrame.size()) * 25;
    return cv::makePtr<tessaly::VideoSequenceData>(list, meta, tessaly::VideoSequenceData::Additional());
}

struct Pair {
    cv::Ptr<tessaly::VideoSequenceData> ref, query;
};

const Pair& videos() {
    static Pair pair;
    if (!pair.ref) {
        std::vector<int> ref, query;
        scenePair(KEYFRAMES, 1, ref, query);
        pair.ref = video(ref, 1);
        pair.query = video(query, 2);
    }
    return pair;
}

void BM_CompareAndExtract(benchmark::State& state) {
    const Pair& pair = videos();
    size_t segments = 0;
    for (auto _ : state) {
        tessaly::BruteForceVideoComparer comparer;
        tessaly::NeedlemanWunschSegmentsExtractor extractor;
        extractor.setMaxDeviation(5.0);
        extractor.setSimilarityThreshold(0.5);
        extractor.setMinLength(5.0);
        const tessaly::SimilarityMatrix m = comparer.compare(pair.ref->getKeyFrames(), pair.query->getKeyFrames());
        segments = extractor.extract(m, pair.ref, pair.query).size();
    }
    state.counters["segments"] = double(segments);
}

double peakResidentMB() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// state.range(0): 1 holds the matrix (as --matrix does), 0 does not.
void BM_TenHours(benchmark::State& state) {
    static Pair pair;
    if (!pair.ref) {
        std::vector<int> ref, query;
        scenePair(36000, 5, ref, query);
        pair.ref = video(ref, 1);
        pair.query = video(query, 2);
    }
    tessaly::ComparisonSettings settings = tessaly::ComparisonSettings::forSensitivity(0.5);
    settings.keepMatrix = state.range(0) != 0;
    size_t segments = 0;
    for (auto _ : state) segments = tessaly::compareSequences(pair.ref, pair.query, settings).segments.size();
    state.counters["segments"] = double(segments);
    state.counters["peak_MB"] = peakResidentMB();
}

void BM_LoadDocuments(benchmark::State& state) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tessaly-compare-bench";
    std::filesystem::create_directories(dir);
    const std::string refPath = (dir / "ref.yml").string(), queryPath = (dir / "query.yml").string();
    videos().ref->save(refPath);
    videos().query->save(queryPath);
    for (auto _ : state) {
        tessaly::VideoSequenceData ref(refPath), query(queryPath);
        benchmark::DoNotOptimize(ref.getKeyFrames().size() + query.getKeyFrames().size());
    }
    state.counters["MiB_on_disk"] =
        double(std::filesystem::file_size(refPath) + std::filesystem::file_size(queryPath)) / (1024.0 * 1024.0);
    std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_CompareAndExtract)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LoadDocuments)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_TenHours)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

BENCHMARK_MAIN();
