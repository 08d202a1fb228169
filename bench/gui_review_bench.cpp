// The review tools at the sizes that matter. Targets: a repaint of a timeline of 36,000 items
// under 16 ms whether zoomed out, zoomed in, or right after a wheel zoom or a scroll step
// (`repaint_ms`); a click in the segment list to the new pictures of both players at most
// 300 ms median on 1080p H.264 (`click_to_picture_ms`); the difference view during combined
// playback at 24 shown frames a second or more on 1080p (`shown_fps`). CPU time of the whole
// process is given beside wall time (`*_wall_*`): the machine is shared.
//
//   QT_QPA_PLATFORM=offscreen build/bench/gui_review_bench
//
// The video is made with ffmpeg at start: 1920 x 1080 H.264, 25 fps, a keyframe every 250
// frames, 1000 frames. Clicks go to segment starts spread over the whole video in a fixed
// random order; both players (960 x 540) show the same file, the query 100 frames behind.

#include "cvvideoplayer.h"
#include "framecompareview.h"
#include "segmentlist.h"
#include "similaritytimeline.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWheelEvent>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int VIDEO_FRAMES = 1000;
constexpr int TIMELINE_ITEMS = 36000;

std::string videoDir;
std::string videoPath;
bool videoTried = false;

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Measures `work` `runs` times: median milliseconds of CPU and wall time, and the worst CPU time.
struct Timings {
    std::vector<double> cpu, wall;
};
template <typename Work>
Timings measure(int runs, Work work) {
    Timings t;
    for (int i = 0; i < runs; ++i) {
        const double c0 = cpuSeconds(), w0 = wallSeconds();
        work(i);
        t.cpu.push_back((cpuSeconds() - c0) * 1000.0);
        t.wall.push_back((wallSeconds() - w0) * 1000.0);
    }
    return t;
}

void report(benchmark::State& state, const char* name, const Timings& t) {
    state.counters[std::string(name) + "_ms"] = median(t.cpu);
    state.counters[std::string(name) + "_wall_ms"] = median(t.wall);
    state.counters[std::string(name) + "_max_ms"] = *std::max_element(t.cpu.begin(), t.cpu.end());
}

std::string makeVideo(const std::string& dir) {
    const std::string path = dir + "/review_1080p.mp4";
    const std::string command = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " +
                                std::to_string(VIDEO_FRAMES) +
                                " -c:v libx264 -preset veryfast -g 250 -keyint_min 250 -sc_threshold 0 -pix_fmt yuv420p '" +
                                path + "'";
    return std::system(command.c_str()) == 0 ? path : std::string();
}

// Alternating matches and gaps of a few frames each, about two hours at 25 fps in all.
std::vector<TimelineItem> manyItems() {
    std::vector<TimelineItem> items;
    std::mt19937 random(11);
    int frame = 0;
    for (int i = 0; i < TIMELINE_ITEMS; ++i) {
        const int length = 1 + static_cast<int>(random() % 9);
        TimelineItem item;
        item.kind = i % 2 ? TimelineItem::GAP_BOTH + static_cast<int>(random() % 2) - 1 : TimelineItem::MATCH;
        item.refStart = item.queryStart = frame;
        item.refEnd = item.queryEnd = frame + length - 1;
        item.refDuration = item.queryDuration = length / 25.0;
        items.push_back(item);
        frame += length;
    }
    return items;
}

// One repaint of the bar into an image of its size: what a screen update costs.
void repaint(SimilarityTimeline& timeline, QImage& target) {
    QPainter painter(&target);
    timeline.render(&painter);
}

void BM_TimelineRepaint(benchmark::State& state) {
    SimilarityTimeline timeline;
    timeline.resize(1800, 40);
    timeline.setItems(manyItems());
    timeline.setFrameRates(25.0, 25.0);
    timeline.setCursorPosition(0.37);
    QImage target(timeline.size(), QImage::Format_RGB32);
    const int mode = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const Timings t = measure(200, [&](int i) {
            switch (mode) {
            case 0: break;  // zoomed out, as it is
            case 1: {       // a wheel notch in or out at a column, then the repaint
                const QPointF pos(300 + (i * 37) % 1200, 20);
                QWheelEvent wheel(pos, pos, QPoint(), QPoint(0, i % 20 < 10 ? 120 : -120), Qt::NoButton,
                                  Qt::NoModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(&timeline, &wheel);
                break;
            }
            case 2:  // zoomed to a minute of the two hours, a scroll step each time
                if (i == 0) timeline.setView(0.3, 1.0 / 120.0);
                timeline.scrollBy(i % 40 < 20 ? 0.2 : -0.2);
                break;
            }
            repaint(timeline, target);
        });
        report(state, "repaint", t);
    }
}

std::string makeVideo(const std::string& dir);

// Made at the first benchmark that needs it, so the others can run alone without ffmpeg.
bool haveVideo() {
    if (!videoTried) videoPath = makeVideo(videoDir);
    videoTried = true;
    return !videoPath.empty();
}

// Benchmarks on the test video cannot run without it.
bool skippedWithoutVideo(benchmark::State& state) {
    if (haveVideo()) return false;
    state.SkipWithError("could not make the test video with ffmpeg");
    return true;
}

// Both players on the test video, each at the size it has in a 1080p window.
struct PlayerPair {
    CvVideoPlayer ref, query;
    PlayerPair() {
        for (CvVideoPlayer* player : {&ref, &query}) {
            player->resize(960, 540);
            player->openVideo(QString::fromStdString(videoPath));
        }
    }
};

void BM_SegmentClickToPicture(benchmark::State& state) {
    if (skippedWithoutVideo(state)) return;
    PlayerPair players;
    CvVideoPlayer& ref = players.ref;
    CvVideoPlayer& query = players.query;
    tessaly::VideoSequence::Meta meta;
    meta.fps = 25.0;
    meta.length = VIDEO_FRAMES;
    tessaly::Segments segments(meta, meta);
    std::mt19937 random(5);
    std::vector<int> starts;
    for (int i = 0; i < 24; ++i) starts.push_back(100 + static_cast<int>(random() % (VIDEO_FRAMES - 120)));
    std::sort(starts.begin(), starts.end());
    for (int s : starts) segments.add(cv::makePtr<tessaly::Segment>(s, s + 10, s - 100, s - 90));
    SegmentList list;
    list.setResult(segments, {});
    // As the window does once a result is shown: the segments' starts decoded ahead of time,
    // each player on its own thread (how long that takes is given as `prepare_*`).
    std::vector<int> queryStarts;
    for (int s : starts) queryStarts.push_back(s - 100);
    const double prepareCpu = cpuSeconds(), prepareWall = wallSeconds();
    ref.prepareFrames(starts);
    query.prepareFrames(queryStarts);
    ref.waitForPreparedFrames();
    query.waitForPreparedFrames();
    state.counters["prepare_ms"] = (cpuSeconds() - prepareCpu) * 1000.0;
    state.counters["prepare_wall_ms"] = (wallSeconds() - prepareWall) * 1000.0;
    // What the window does with the request: both players to the segment's start.
    QObject::connect(&list, &SegmentList::segmentActivated, [&](int, int refFrame, int queryFrame) {
        ref.showFrame(refFrame);
        query.showFrame(queryFrame);
    });
    std::vector<int> order(starts.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::shuffle(order.begin(), order.end(), random);
    int wrong = 0;
    for (auto _ : state) {
        const Timings t = measure(static_cast<int>(order.size()), [&](int i) {
            const int row = order[static_cast<size_t>(i)];
            list.activate(row);
            QApplication::processEvents();
            wrong += ref.currentFrame() != starts[static_cast<size_t>(row)] ||
                     query.currentFrame() != starts[static_cast<size_t>(row)] - 100;
        });
        report(state, "click_to_picture", t);
    }
    state.counters["wrong_frames"] = wrong;
}

// Both players step one frame at a time, as combined playback does, and the difference view
// shows each new pair: shown frames per second of wall and CPU time.
void BM_DifferenceDuringPlayback(benchmark::State& state) {
    if (skippedWithoutVideo(state)) return;
    PlayerPair players;
    CvVideoPlayer& ref = players.ref;
    CvVideoPlayer& query = players.query;
    FrameCompareView view;
    view.resize(960, 540);
    view.setMode(FrameCompareView::DIFFERENCE);
    QImage target(view.size(), QImage::Format_RGB32);
    const int shown = 200;
    for (auto _ : state) {
        ref.showFrame(300);
        query.showFrame(200);
        const double c0 = cpuSeconds(), w0 = wallSeconds();
        for (int i = 1; i <= shown; ++i) {
            ref.showFrame(300 + i);
            query.showFrame(200 + i);
            view.setFrames(ref.currentImage(), query.currentImage());
            QPainter painter(&target);
            view.render(&painter);
        }
        state.counters["shown_fps"] = shown / (cpuSeconds() - c0);
        state.counters["shown_wall_fps"] = shown / (wallSeconds() - w0);
    }
}

// The view alone on two decoded 1080p frames: what the difference adds to playback.
void BM_DifferenceCompose(benchmark::State& state) {
    QImage a(1920, 1080, QImage::Format_RGB888), b(1920, 1080, QImage::Format_RGB888);
    std::mt19937 random(3);
    for (QImage* image : {&a, &b})
        for (int y = 0; y < image->height(); ++y) {
            uchar* line = image->scanLine(y);
            for (int x = 0; x < image->width() * 3; ++x) line[x] = static_cast<uchar>(random());
        }
    for (auto _ : state) {
        const Timings t = measure(100, [&](int) {
            benchmark::DoNotOptimize(
                FrameCompareView::compose(FrameCompareView::DIFFERENCE, a, b, {}, QSize(960, 540), 0.5));
        });
        report(state, "compose", t);
    }
}

BENCHMARK(BM_TimelineRepaint)->Arg(0)->Arg(1)->Arg(2)->ArgName("zoomed_out/wheel/scroll")->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SegmentClickToPicture)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_DifferenceDuringPlayback)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_DifferenceCompose)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    videoDir = (std::filesystem::temp_directory_path() / "tessaly-bench-XXXXXX").string();
    if (!mkdtemp(videoDir.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(videoDir, ignored);
    return 0;
}
