// Single steps forward through a long-GOP video in the player, as playback and the +1 button do.
// Target: at least 50 steps per second when each step reads on from the shown frame.
//
//   QT_QPA_PLATFORM=offscreen build/bench/gui_player_step_bench
//
// The video is made with ffmpeg at start: 1920 x 1080 H.264, 25 fps, a keyframe every 250
// frames (B-frames as x264 places them). Both runs step +1 from frame 0 through 300 frames in
// a 960 x 540 player, once reading on from the shown frame and once seeking for every frame;
// a seek restarts decoding at the preceding keyframe, so it decodes up to 250 frames per step.
// Both runs must show identical pictures; the seeking run checks that frame by frame.

#include "cvvideoplayer.h"

#include <QApplication>
#include <QCryptographicHash>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int STEPS = 300;

std::string videoPath;
std::vector<QByteArray> fastPictures;
double fastStepsPerSecond = 0.0;
double seekStepsPerSecond = 0.0;

std::string makeVideo(const std::string& dir) {
    const std::string path = dir + "/gop250_1080p.mp4";
    const std::string command =
        "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " +
        std::to_string(STEPS + 10) +
        " -c:v libx264 -preset veryfast -g 250 -keyint_min 250 -sc_threshold 0 -pix_fmt yuv420p '" + path + "'";
    return std::system(command.c_str()) == 0 ? path : std::string();
}

QByteArray fingerprint(const QImage& image) {
    return QCryptographicHash::hash(
        QByteArray::fromRawData(reinterpret_cast<const char*>(image.constBits()), int(image.sizeInBytes())),
        QCryptographicHash::Sha1);
}

void stepThrough(benchmark::State& state, bool sequentialStep) {
    if (videoPath.empty()) {
        state.SkipWithError("could not make the test video with ffmpeg");
        return;
    }
    CvVideoPlayer player;
    player.resize(960, 540);
    player.show();
    QApplication::processEvents();
    player.setSequentialStepEnabled(sequentialStep);

    std::vector<QByteArray> pictures;
    double seconds = 0.0;
    for (auto _ : state) {
        pictures.clear();
        player.openVideo(QString::fromStdString(videoPath));
        pictures.push_back(fingerprint(player.currentImage()));
        const auto start = std::chrono::steady_clock::now();
        for (int frame = 1; frame <= STEPS; ++frame) {
            player.showFrame(frame);
            // Hashing stays out of the figure; it only serves the comparison of the two runs.
            const auto hashStart = std::chrono::steady_clock::now();
            pictures.push_back(fingerprint(player.currentImage()));
            seconds -= std::chrono::duration<double>(std::chrono::steady_clock::now() - hashStart).count();
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double stepsPerSecond = double(STEPS) * double(state.iterations()) / seconds;
    state.counters["steps_per_s"] = stepsPerSecond;
    (sequentialStep ? fastStepsPerSecond : seekStepsPerSecond) = stepsPerSecond;

    if (sequentialStep) {
        fastPictures = pictures;
    } else if (!fastPictures.empty()) {
        int differing = 0;
        for (size_t i = 0; i < pictures.size() && i < fastPictures.size(); ++i)
            differing += pictures[i] != fastPictures[i];
        state.counters["differing_frames"] = differing;
        if (differing) state.SkipWithError("reading on and seeking showed different frames");
    }
}

void BM_StepReadingOn(benchmark::State& state) {
    stepThrough(state, true);
}

void BM_StepSeekingEveryTime(benchmark::State& state) {
    stepThrough(state, false);
}

BENCHMARK(BM_StepReadingOn)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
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
    if (fastStepsPerSecond > 0.0 && seekStepsPerSecond > 0.0)
        std::printf("steps per second: reading on %.1f, seeking every time %.1f, speed-up %.1fx\n",
                    fastStepsPerSecond, seekStepsPerSecond, fastStepsPerSecond / seekStepsPerSecond);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
