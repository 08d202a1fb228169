// Combined playback of a 1920 x 1080 H.264 video (25 fps, a keyframe every 250 frames) against
// itself in the main window, with the players at about 960 x 540, for 10 seconds; then the stop.
// Targets: at least 24 frames shown per second of playback (`shown_fps`), the shown frame within
// 2 frames of where the clock says the cursor should be (`cursor_lag_frames`, the median over
// the frames shown after the first second; `cursor_lag_max_frames` beside it), and 100 ms or
// less from the stop to the last change of the picture (`stop_latency_ms`). The CPU time the
// whole process used per second of playback is `cpu_per_s`, and `shown_per_cpu_s` the frames
// shown per second of that CPU time: on a shared machine the wall-clock rate says more about
// the neighbours than about the window.
//
//   QT_QPA_PLATFORM=offscreen build/bench/gui_playback_bench

#include "cvvideoplayer.h"
#include "mainwindow.h"
#include "session/ComparisonSession.h"
#include "videoselector.h"

#include "comparison/Segments.h"
#include "documents/VideoSequenceData.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

constexpr int FRAMES = 300;
constexpr double FPS = 25.0;

namespace {

// Puts a result on screen without analysing or comparing: one match over the whole video.
void showWholeMatch(MainWindow& w, const OpenedVideoPtr& ref, const OpenedVideoPtr& query) {
    tessaly::VideoSequence::Meta meta;
    meta.fps = FPS;
    meta.length = FRAMES;
    ComparisonSession::Result result;
    result.segments = tessaly::Segments(meta, meta);
    result.segments.add(cv::makePtr<tessaly::Segment>(0, FRAMES - 1, 0, FRAMES - 1));
    w.session()->adoptResult(ref, query, result);
}

std::string videoPath;

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::string makeVideo(const std::string& dir) {
    const std::string path = dir + "/gop250_1080p.mp4";
    const std::string command = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " +
                                std::to_string(FRAMES) +
                                " -c:v libx264 -preset veryfast -g 250 -keyint_min 250 -sc_threshold 0 "
                                "-pix_fmt yuv420p '" +
                                path + "'";
    return std::system(command.c_str()) == 0 ? path : std::string();
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_CombinedPlayback(benchmark::State& state) {
    if (videoPath.empty()) {
        state.SkipWithError("could not make the test video with ffmpeg");
        return;
    }
    const QString path = QString::fromStdString(videoPath);
    tessaly::VideoSequence::Meta meta;
    meta.fps = FPS;
    meta.length = FRAMES;
    auto data = cv::makePtr<tessaly::VideoSequenceData>(tessaly::KeyFrames(), meta,
                                                        tessaly::VideoSequenceData::Additional());
    const auto ref = std::make_shared<OpenedVideo>(path, data), query = std::make_shared<OpenedVideo>(path, data);

    MainWindow w;
    w.resize(1960, 1000);
    w.show();
    QApplication::processEvents();
    showWholeMatch(w, ref, query);
    CvVideoPlayer* refPlayer = w.findChild<CvVideoPlayer*>(QStringLiteral("playerRef"));
    state.counters["player_width"] = refPlayer->width();
    state.counters["player_height"] = refPlayer->height();

    for (auto _ : state) {
        int lastFrame = refPlayer->currentFrame();
        int changes = 0;
        std::vector<double> lags;
        double worstLag = 0.0;
        QElapsedTimer clock;
        const double cpuBefore = processCpuSeconds();
        clock.start();
        w.session()->play(ComparisonSession::PLAY_BOTH);
        while (clock.elapsed() < 10000) {
            QApplication::processEvents(QEventLoop::AllEvents, 1);
            const int frame = refPlayer->currentFrame();
            if (frame == lastFrame) continue;
            lastFrame = frame;
            ++changes;
            const double seconds = clock.nsecsElapsed() / 1e9;
            if (seconds < 1.0) continue;
            // Where the clock puts the cursor: the first frame is due at the start.
            const double lag = seconds * FPS - frame;
            lags.push_back(lag);
            worstLag = std::max(worstLag, std::abs(lag));
        }
        const double playedSeconds = clock.nsecsElapsed() / 1e9;
        const double cpuSeconds = processCpuSeconds() - cpuBefore;

        QElapsedTimer sinceStop;
        sinceStop.start();
        w.session()->stopPlayback();
        double lastChangeMs = 0.0;
        while (sinceStop.elapsed() < 1000) {
            QApplication::processEvents(QEventLoop::AllEvents, 1);
            const int frame = refPlayer->currentFrame();
            if (frame == lastFrame) continue;
            lastFrame = frame;
            lastChangeMs = sinceStop.nsecsElapsed() / 1e6;
        }

        state.counters["shown_fps"] = changes / playedSeconds;
        state.counters["cursor_lag_frames"] = median(lags);
        state.counters["cursor_lag_max_frames"] = worstLag;
        state.counters["stop_latency_ms"] = lastChangeMs;
        state.counters["cpu_per_s"] = cpuSeconds / playedSeconds;
        // Frames shown per second of CPU time the process got: what the rate would be with a
        // core to itself, which a shared machine does not give.
        state.counters["shown_per_cpu_s"] = cpuSeconds > 0.0 ? changes / cpuSeconds : 0.0;
    }
}

BENCHMARK(BM_CombinedPlayback)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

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
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
