// How long the window takes to show the comparison of two analysed 2-hour videos (7200
// keyframes each), and how well it keeps handling events meanwhile.
//
//   build/bench/gui_comparison_bench
//
// ComparisonShownInWindow: from the start of the comparison worker to the result on screen
// (cache filled, view built, four timelines loaded), timed on the interface thread, with a
// 5 ms timer running. Counters: segments found, and the longest the event loop went without
// serving that timer (max_event_gap_ms). Target: a result in a few seconds, and an event loop
// that never stalls for more than a frame or two of a 25 fps video.
// CompareItemsOnly: the worker's computation alone, for comparison.
#include "mainwindow.h"
#include "session/ComparisonSession.h"
#include "session/ComparisonWorker.h"
#include "videoselector.h"

#include "descriptors/FrameDescriptorExtractor.h"
#include "documents/VideoSequenceData.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <opencv2/videoio.hpp>

namespace {

constexpr int KEYFRAMES = 7200;  // 2 hours at 25 fps, one keyframe every 25 frames
constexpr int SCENE = 24;        // keyframes per scene

// A descriptor per scene, varied a little per keyframe, like footage whose shots each keep
// their colours for a while.
cv::Mat sceneVector(cv::RNG& rng, int scene, int keyframe) {
    cv::RNG sceneRng(0x5eed0000u + static_cast<unsigned>(scene));
    cv::Mat base(1, 1024, CV_8U);
    sceneRng.fill(base, cv::RNG::UNIFORM, 0, 200);
    cv::Mat noise(1, 1024, CV_8U);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 8 + keyframe % 3);
    return base + noise;
}

// Keyframe i shows scene sceneOf(i).
template <typename SceneOf>
cv::Ptr<tessaly::VideoSequenceData> video(unsigned seed, SceneOf sceneOf) {
    cv::RNG rng(seed);
    tessaly::KeyFrames keyFrames(tessaly::FrameDescriptor::COLHIST);
    for (int i = 0; i < KEYFRAMES; ++i) {
        auto descriptor = cv::makePtr<tessaly::ColHistFrameDescriptorExtractor::ColHistFrameDescriptor>(
            sceneVector(rng, sceneOf(i), i));
        keyFrames.push_back(cv::makePtr<tessaly::KeyFrame>(descriptor, i * 25, 0));
    }
    tessaly::VideoSequence::Meta meta;
    meta.fps = 25.0;
    meta.length = (KEYFRAMES - 1) * 25 + 1;
    return cv::makePtr<tessaly::VideoSequenceData>(keyFrames, meta, tessaly::VideoSequenceData::Additional());
}

// The query re-uses long stretches of the reference in another order, with scenes of its own
// between them.
struct Pair {
    OpenedVideoPtr ref;
    OpenedVideoPtr query;
};

// The players open the files behind the item data; short stand-ins do, since only the
// comparison is long.
QString standInVideo(const char* name) {
    static QTemporaryDir dir;
    const QString path = dir.filePath(QLatin1String(name));
    cv::VideoWriter writer(path.toStdString(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25.0,
                           cv::Size(160, 120));
    for (int i = 0; i < 10; ++i) writer.write(cv::Mat(120, 160, CV_8UC3, cv::Scalar(20 * i, 100, 200)));
    return path;
}

const Pair& twoHourPair() {
    static const Pair pair = [] {
        Pair p;
        p.ref = std::make_shared<OpenedVideo>(standInVideo("reference.avi"), video(1, [](int i) { return i / SCENE; }));
        p.query = std::make_shared<OpenedVideo>(standInVideo("query.avi"), video(2, [](int i) {
                                                    const int block = i / 1200;
                                                    if (block % 2 == 1) return 100000 + i / SCENE;
                                                    return (i + 600 * block) / SCENE;
                                                }));
        return p;
    }();
    return pair;
}

void ComparisonShownInWindow(benchmark::State& state) {
    const Pair& pair = twoHourPair();
    for (auto _ : state) {
        MainWindow window;
        window.show();
        QCoreApplication::processEvents();

        QElapsedTimer sinceTick;
        qint64 longestGap = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, sinceTick.restart());
        });

        QElapsedTimer clock;
        clock.start();
        sinceTick.start();
        ticker.start(5);
        ComparisonSession* session = window.session();
        session->compare(pair.ref, pair.query);
        while (!session->hasResult()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const double seconds = clock.nsecsElapsed() * 1e-9;
        ticker.stop();
        longestGap = std::max(longestGap, sinceTick.elapsed());

        state.SetIterationTime(seconds);
        state.counters["max_event_gap_ms"] = static_cast<double>(longestGap);
        state.counters["segments"] = static_cast<double>(session->shownResult().segments.size());
        state.counters["items"] = static_cast<double>(session->items().size());
        if (session->keptResults(tessaly::ComparisonMethod::Classic) != 1)
            state.SkipWithError("the result did not reach the cache");
    }
}
BENCHMARK(ComparisonShownInWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void CompareItemsOnly(benchmark::State& state) {
    const Pair& pair = twoHourPair();
    for (auto _ : state) {
        tessaly::Segments segments =
            ComparisonWorkerThread::compareFully(pair.ref.get(), pair.query.get(), tessaly::ComparisonSettings())
                .segments;
        benchmark::DoNotOptimize(segments);
    }
}
BENCHMARK(CompareItemsOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
