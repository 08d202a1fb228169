// The whole comparison of two analysed 2-hour videos (7200 keyframes each, 1024-byte colour
// histograms), as the window's worker and `tessaly-cli compare` run it: the comparer, then the
// Needleman-Wunsch extractor with the starting sensitivity (threshold 0.5). Target: a few
// seconds. BM_LoadDocuments times reading both videos' sequence data documents (YAML), the
// step that `tessaly-cli compare A.yml B.yml` adds in front.
//
//   build/bench/compare_bench
//
// The synthetic videos are made of scenes: keyframes of one scene share a base histogram with a
// little noise. The query shows four stretches of the reference between scenes of its own.

#include "SegmentsExtractor.h"
#include "VideoComparer.h"
#include "VideoSequenceData.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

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
        std::vector<int> ref(KEYFRAMES), query;
        for (int k = 0; k < KEYFRAMES; ++k) ref[k] = k / SCENE;
        // Foreign scenes are numbered from 100000; shared stretches copy reference scenes.
        const int shared[][2] = {{600, 900}, {2000, 1500}, {4200, 1200}, {6000, 800}};
        int foreign = 100000;
        for (const auto& s : shared) {
            for (int k = 0; k < 700; ++k) query.push_back(foreign + k / SCENE);
            foreign += 1000;
            for (int k = 0; k < s[1]; ++k) query.push_back(ref[s[0] + k]);
        }
        query.resize(KEYFRAMES, foreign);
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

BENCHMARK_MAIN();
