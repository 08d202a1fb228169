// Single steps forward through a long-GOP video in the player, as playback and the +1 button do;
// single steps back, and clicks at random places. Targets: at least 50 steps forward per CPU
// second (`steps_per_cpu_s`), a median step back of 30 ms or less (`back_step_ms`) and a median
// random click of 300 ms or less (`random_seek_ms`), all in CPU time of the whole process, with
// the wall-clock figures beside them (`*_wall_*`). The runs "WithoutKeptFrames" turn the frame
// cache off, which is how the player worked before it kept frames: the figures before and after
// come from the same run.
//
//   QT_QPA_PLATFORM=offscreen build/bench/gui_player_step_bench
//
// The video is made with ffmpeg at start: 1920 x 1080 H.264, 25 fps, a keyframe every 250
// frames (B-frames as x264 places them). Both runs walk +1 from frame 0 through 300 frames in
// a 960 x 540 player, once reading on from the shown frame and once seeking for every frame;
// a seek restarts decoding at the preceding keyframe, so it decodes up to 250 frames per step.
// Both runs must show identical pictures; the seeking run checks that for every frame it shows.

#include "cvvideoplayer.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int STEPS = 300;

std::string videoPath;
// Fingerprint of the picture shown for each frame number by the run that reads on.
std::map<int, size_t> fastPictures;

// Steps per second of wall-clock time, and per second of CPU time of all the process's threads
// (decoder threads included). On a shared machine the second is the steadier figure.
struct Rates {
    double wall = 0.0;
    double cpu = 0.0;
};
Rates fastRates, seekRates;

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string makeVideo(const std::string& dir) {
    const std::string path = dir + "/gop250_1080p.mp4";
    const std::string command =
        "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " +
        std::to_string(STEPS + 10) +
        " -c:v libx264 -preset veryfast -g 250 -keyint_min 250 -sc_threshold 0 -pix_fmt yuv420p '" + path + "'";
    return std::system(command.c_str()) == 0 ? path : std::string();
}

size_t fingerprint(const QImage& image) {
    return std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(image.constBits()), size_t(image.sizeInBytes())));
}

// `stride` 1 takes every step of the walk. A seek's cost depends only on its target, so the
// seeking run times every tenth step of the same walk: the same mean cost per step at a tenth of
// the run time (which is minutes otherwise).
void stepThrough(benchmark::State& state, bool sequentialStep, int stride) {
    if (videoPath.empty()) {
        state.SkipWithError("could not make the test video with ffmpeg");
        return;
    }
    CvVideoPlayer player;
    player.resize(960, 540);
    player.show();
    QApplication::processEvents();
    player.setSequentialStepEnabled(sequentialStep);

    std::map<int, size_t> pictures;
    double wall = 0.0, cpu = 0.0;
    for (auto _ : state) {
        pictures.clear();
        player.openVideo(QString::fromStdString(videoPath));
        pictures[0] = fingerprint(player.currentImage());
        wall -= wallSeconds();
        cpu -= processCpuSeconds();
        for (int frame = 1; frame <= STEPS; frame += stride) {
            player.showFrame(frame);
            // Hashing stays out of the figures; it only serves the comparison of the two runs.
            const double hashWall = wallSeconds(), hashCpu = processCpuSeconds();
            pictures[frame] = fingerprint(player.currentImage());
            wall -= wallSeconds() - hashWall;
            cpu -= processCpuSeconds() - hashCpu;
        }
        wall += wallSeconds();
        cpu += processCpuSeconds();
    }
    const double steps = double((STEPS + stride - 1) / stride) * double(state.iterations());
    const Rates rates{steps / wall, steps / cpu};
    state.counters["steps_per_s"] = rates.wall;
    state.counters["steps_per_cpu_s"] = rates.cpu;
    (sequentialStep ? fastRates : seekRates) = rates;

    if (sequentialStep) {
        fastPictures = pictures;
    } else if (!fastPictures.empty()) {
        int differing = 0;
        for (const auto& [frame, picture] : pictures) differing += fastPictures.at(frame) != picture;
        state.counters["differing_frames"] = differing;
        if (differing) state.SkipWithError("reading on and seeking showed different frames");
    }
}

void BM_StepReadingOn(benchmark::State& state) {
    stepThrough(state, true, 1);
}

void BM_StepSeekingEveryTime(benchmark::State& state) {
    stepThrough(state, false, 10);
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

// Times each request on its own, in milliseconds of CPU and of wall time.
struct Timings {
    std::vector<double> cpu, wall;
    void time(CvVideoPlayer& player, int frame) {
        const double startWall = wallSeconds(), startCpu = processCpuSeconds();
        player.showFrame(frame);
        cpu.push_back((processCpuSeconds() - startCpu) * 1000.0);
        wall.push_back((wallSeconds() - startWall) * 1000.0);
    }
};

void openIn(CvVideoPlayer& player, bool keepFrames) {
    player.resize(960, 540);
    player.show();
    QApplication::processEvents();
    player.setFrameCacheBytes(keepFrames ? CvVideoPlayer::DEFAULT_CACHE_BYTES : 0);
    player.openVideo(QString::fromStdString(videoPath));
}

// A hundred steps back from frame 299, which a click reached: the keyframes lie at 0 and 250.
void stepBack(benchmark::State& state, bool keepFrames) {
    if (videoPath.empty()) {
        state.SkipWithError("could not make the test video with ffmpeg");
        return;
    }
    CvVideoPlayer player;
    openIn(player, keepFrames);
    Timings timings;
    for (auto _ : state) {
        player.showFrame(STEPS - 1);
        for (int frame = STEPS - 2; frame >= STEPS - 101; --frame) timings.time(player, frame);
    }
    state.counters["back_step_ms"] = median(timings.cpu);
    state.counters["back_step_wall_ms"] = median(timings.wall);
    state.counters["back_step_max_ms"] = *std::max_element(timings.cpu.begin(), timings.cpu.end());
}

// Clicks at 40 random places of the video, the same places in every run.
void randomClicks(benchmark::State& state, bool keepFrames) {
    if (videoPath.empty()) {
        state.SkipWithError("could not make the test video with ffmpeg");
        return;
    }
    CvVideoPlayer player;
    openIn(player, keepFrames);
    Timings timings;
    for (auto _ : state) {
        std::mt19937 random(20261216);
        std::uniform_int_distribution<int> anywhere(0, STEPS + 9);
        for (int click = 0; click < 40; ++click) timings.time(player, anywhere(random));
    }
    state.counters["random_seek_ms"] = median(timings.cpu);
    state.counters["random_seek_wall_ms"] = median(timings.wall);
}

void BM_StepBack(benchmark::State& state) { stepBack(state, true); }
void BM_StepBackWithoutKeptFrames(benchmark::State& state) { stepBack(state, false); }
void BM_RandomClick(benchmark::State& state) { randomClicks(state, true); }
void BM_RandomClickWithoutKeptFrames(benchmark::State& state) { randomClicks(state, false); }

BENCHMARK(BM_StepReadingOn)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_StepBack)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_StepBackWithoutKeptFrames)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_RandomClick)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_RandomClickWithoutKeptFrames)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_StepSeekingEveryTime)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    std::string dir = (std::filesystem::temp_directory_path() / "tessaly-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) return 1;
    videoPath = makeVideo(dir);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (fastRates.wall > 0.0 && seekRates.wall > 0.0) {
        std::printf("steps per second of wall time: reading on %.1f, seeking every time %.2f, speed-up %.0fx\n",
                    fastRates.wall, seekRates.wall, fastRates.wall / seekRates.wall);
        std::printf("steps per second of CPU time:  reading on %.1f, seeking every time %.2f, speed-up %.0fx\n",
                    fastRates.cpu, seekRates.cpu, fastRates.cpu / seekRates.cpu);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
