// ctest-labels: threaded
// The whole window under a storm of seeded random user actions while analyses, comparisons and
// playback run: entries opened, closed, retried and switched (also while they load), slider
// releases, the matching method switched, clicks and drags on the four timelines, every control
// button and every handled key.
// It must end without a crash, a sanitizer report or a thread left running, and the same window
// must then still do a plain job: open two videos, show their matches, step once.
//
// TESSALY_STRESS_SEEDS (default 4) and TESSALY_STRESS_ACTIONS (actions per seed, default 500)
// scale the run; TESSALY_STRESS_FIRST_SEED picks the first seed, to replay a failing one.
#include "mainwindow.h"
#include "session/ComparisonSession.h"

#include "paramscontroller.h"
#include "similaritytimeline.h"
#include "videocontrols.h"
#include "videoselector.h"

#include "HostileInputs.h"
#include "TestSupport.h"
#include "TestVideos.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QtTest>

#include <atomic>
#include <fstream>
#include <memory>
#include <random>

#include <opencv2/core/utils/logger.hpp>

using tessaly::TimelineItem;
using namespace tessaly::test;

namespace {

constexpr int RESULT_TIMEOUT_MS = 180000;

int envInt(const char* name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

// Threads of this process, as the kernel counts them.
int threadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

template <typename T>
T* child(QObject& parent, const char* name) {
    T* found = parent.findChild<T*>(QLatin1String(name));
    if (!found) qFatal("no child %s", name);
    return found;
}

const char* const SELECTORS[] = {"selectorRef", "selectorQry"};
const char* const TIMELINES[] = {"timelineRef", "timelineQry", "timelineLocalRef", "timelineLocalQry"};
const char* const CONTROL_ROWS[] = {"controlsMain", "controlsRef", "controlsQry"};
const char* const BUTTONS[] = {"btnGoToStart", "btnGoBackwardsFast", "btnGoBackwards", "btnPlay",
                               "btnGoForwards", "btnGoForwardsFast", "btnGoToEnd"};
// Every key the window handles, and one it ignores.
const Qt::Key KEYS[] = {Qt::Key_Space,  Qt::Key_Left,     Qt::Key_Right, Qt::Key_Up,    Qt::Key_Down,
                        Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Home,  Qt::Key_End,   Qt::Key_Comma,
                        Qt::Key_Period, Qt::Key_A};
constexpr int KEY_COUNT = sizeof(KEYS) / sizeof(KEYS[0]);

void sendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons held) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, target->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Presses the slider's handle and lets go, as a person ends a drag of it.
void releaseSlider(QSlider* slider) {
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->value();
    option.sliderValue = slider->value();
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, handle.center());
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, handle.center());
}

// The cursors must stay inside their items and their videos whatever happened.
bool viewIsSane(MainWindow& w) {
    const ComparisonSession* session = w.session();
    if (!session->hasResult()) return true;
    const CursorModel& c = session->cursors();
    const int n = static_cast<int>(c.items().size());
    if (n == 0) return true;
    for (const auto side : {CursorModel::REF, CursorModel::QUERY})
        if (c.itemIndex(side) < 0 || c.itemIndex(side) >= n || c.frame(side) < 0 || c.frame(side) > c.lastFrame(side))
            return false;
    return true;
}

// Plays the part of a restless user on one window.
class RandomUser {
public:
    RandomUser(MainWindow& window, const QStringList& videos, unsigned seed, const QString& saveFolder)
        : w(window), videos(videos), random(seed), saveFolder(saveFolder) {}

    void act() {
        const int dice = pick(100);
        if (dice < 4) openVideo();
        else if (dice < 7) invoke(selector(), "on_btnClose_clicked");
        else if (dice < 9) invoke(selector(), "on_btnReload_clicked");
        else if (dice < 14) switchEntry();
        else if (dice < 16) moveAndReleaseSlider();
        else if (dice < 18) nudgeSlider();
        else if (dice < 32) clickTimeline();
        else if (dice < 40) dragTimeline();
        else if (dice < 64) pressButton();
        else if (dice < 88) QTest::keyClick(&w, KEYS[pick(KEY_COUNT)]);
        else if (dice < 94) QTest::qWait(10 + pick(70));
        else if (dice < 96) switchMethod();
        else if (dice < 98) save();
        else waitForAnalyses();
        QCoreApplication::processEvents();
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }
    VideoSelector* selector() { return child<VideoSelector>(w, SELECTORS[pick(2)]); }
    static void invoke(QObject* target, const char* slot) { QMetaObject::invokeMethod(target, slot); }

    void openVideo() { selector()->importFile(videos[pick(videos.size())]); }

    // Now and then the user waits for the open videos to load, so that comparisons start in
    // slow builds too.
    void waitForAnalyses() {
        (void)QTest::qWaitFor(
            [&] {
                return child<VideoSelector>(w, SELECTORS[0])->runningAnalyses() == 0 &&
                       child<VideoSelector>(w, SELECTORS[1])->runningAnalyses() == 0;
            },
            2000);
    }

    void switchEntry() {
        QComboBox* combo = child<QComboBox>(*selector(), "cmbVideos");
        if (combo->count() > 0) combo->setCurrentIndex(pick(combo->count()));
    }

    void moveAndReleaseSlider() {
        QSlider* slider = w.findChild<ParamsController*>()->findChild<QSlider*>();
        slider->setValue(slider->minimum() + pick(slider->maximum() - slider->minimum() + 1));
        releaseSlider(slider);
    }

    // A groove click, a key or the wheel: the value changes without a drag and compares once it
    // has settled, maybe in the middle of whatever comes next.
    void nudgeSlider() {
        QSlider* slider = w.findChild<ParamsController*>()->findChild<QSlider*>();
        slider->setValue(slider->minimum() + pick(slider->maximum() - slider->minimum() + 1));
    }

    // Either method, maybe the one already chosen: a robust comparison that must first analyse
    // the videos is then stopped and started again by whatever comes next.
    void switchMethod() {
        QComboBox* combo = w.findChild<ParamsController*>()->findChild<QComboBox*>("comboMethod");
        combo->setCurrentIndex(pick(combo->count()));
    }

    // Saves the result or an analysis, whether or not there is one; a failure only reports.
    void save() {
        const QString& folder = saveFolder;
        const int what = pick(3);
        QString error;
        if (what == 0)
            w.session()->exportResult(QDir(folder).filePath(pick(2) ? "tessaly-stress.json" : "tessaly-stress.csv"),
                                      &error);
        else
            w.session()->exportAnalysis(what == 1 ? CursorModel::REF : CursorModel::QUERY,
                                        QDir(folder).filePath("tessaly-stress.yml"), &error);
    }

    SimilarityTimeline* timeline() { return child<SimilarityTimeline>(w, TIMELINES[pick(4)]); }

    QPoint anywhereOn(QWidget* widget) {
        // A little beyond both ends too: clicks left of the bar and drags past its edge.
        return QPoint(pick(widget->width() + 20) - 10, pick(std::max(1, widget->height())));
    }

    void clickTimeline() {
        SimilarityTimeline* bar = timeline();
        const QPoint at = anywhereOn(bar);
        sendMouse(bar, QEvent::MouseButtonPress, at, Qt::LeftButton);
        sendMouse(bar, QEvent::MouseButtonRelease, at, Qt::NoButton);
    }

    void dragTimeline() {
        SimilarityTimeline* bar = timeline();
        sendMouse(bar, QEvent::MouseButtonPress, anywhereOn(bar), Qt::LeftButton);
        for (int steps = 1 + pick(4); steps > 0; --steps) sendMouse(bar, QEvent::MouseMove, anywhereOn(bar), Qt::LeftButton);
        sendMouse(bar, QEvent::MouseButtonRelease, anywhereOn(bar), Qt::NoButton);
    }

    void pressButton() {
        VideoControls* row = child<VideoControls>(w, CONTROL_ROWS[pick(3)]);
        QTest::mouseClick(child<QPushButton>(*row, BUTTONS[pick(7)]), Qt::LeftButton);
    }

    MainWindow& w;
    const QStringList& videos;
    std::mt19937 random;
    QString saveFolder;
};

}  // namespace

class StressTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempDir> dir;
    QString refPath, queryPath;
    QStringList pool;
    int threadBaseline = 0;

    QString writeVideo(const char* name, const std::vector<std::pair<int, int>>& runs, int width = 96, int height = 72) {
        TestVideo video;
        video.scenes = sceneRuns(runs);
        video.frames = static_cast<int>(video.scenes.size());
        video.width = width;
        video.height = height;
        writeTestVideo(dir->file(name), video);
        return QString::fromStdString(dir->file(name));
    }

    void stopPlayback(MainWindow& w) {
        for (const char* row : {"controlsMain", "controlsRef", "controlsQry"})
            if (child<VideoControls>(w, row)->state() != 0)
                emit child<VideoControls>(w, row)->commandRequested(ReviewCommand::Stop);
        QTRY_VERIFY_WITH_TIMEOUT(child<VideoControls>(w, "controlsMain")->state() == 0 &&
                                     child<VideoControls>(w, "controlsRef")->state() == 0 &&
                                     child<VideoControls>(w, "controlsQry")->state() == 0,
                                 10000);
    }

    // Two videos sharing scenes 1 and 3 are opened, compared at the starting sensitivity and
    // shown with their two matches; one step forwards moves the cursors.
    void plainJob(MainWindow& w) {
        stopPlayback(w);
        if (QTest::currentTestFailed()) return;
        // The plain job is the classic method's, whichever method the storm left chosen.
        w.findChild<ParamsController*>()->findChild<QComboBox*>("comboMethod")->setCurrentIndex(0);
        QSlider* slider = w.findChild<ParamsController*>()->findChild<QSlider*>();
        slider->setValue((slider->minimum() + slider->maximum()) / 2);
        releaseSlider(slider);

        VideoSelector* ref = child<VideoSelector>(w, "selectorRef");
        VideoSelector* query = child<VideoSelector>(w, "selectorQry");
        ref->importFile(refPath);
        query->importFile(queryPath);
        QTRY_VERIFY_WITH_TIMEOUT(ref->currentItemData() && query->currentItemData(), RESULT_TIMEOUT_MS);
        const ComparisonSession* session = w.session();
        QTRY_VERIFY_WITH_TIMEOUT(session->hasResult() && session->shownReference() == ref->currentItemData() &&
                                     session->shownQuery() == query->currentItemData() &&
                                     session->shownMethod() == tessaly::ComparisonMethod::Classic,
                                 RESULT_TIMEOUT_MS);
        int matches = 0;
        for (const TimelineItem& item : session->items()) matches += item.kind == TimelineItem::MATCH;
        QCOMPARE(matches, 2);

        const int refBefore = session->cursors().frame(CursorModel::REF);
        QTest::keyClick(&w, Qt::Key_Right);
        QCOMPARE(session->cursors().frame(CursorModel::REF), refBefore + 1);
        QVERIFY(viewIsSane(w));
    }

    // Threads end shortly after the window that started them.
    bool threadsWoundDown() {
        return QTest::qWaitFor([&] { return threadCount() <= threadBaseline; }, 10000);
    }

private slots:
    void initTestCase() {
        // A file that no video back end opens is finally offered to OpenCV's camera back end,
        // which probes USB through libgphoto2 (slow, and leaking inside that library).
        qputenv("OPENCV_VIDEOIO_PRIORITY_GPHOTO2", "0");
        // The back ends that decline the text file would each log why, and FFmpeg too.
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
        qputenv("OPENCV_FFMPEG_LOGLEVEL", "-8");
        dir = std::make_unique<TempDir>();
        refPath = writeVideo("reference.avi", {{1, 150}, {2, 100}, {3, 150}}, 160, 120);
        queryPath = writeVideo("query.avi", {{7, 75}, {1, 150}, {8, 75}, {3, 150}}, 160, 120);
        pool << writeVideo("short ref.avi", {{1, 50}, {2, 50}, {3, 75}})
             << writeVideo("short query.avi", {{4, 25}, {1, 50}, {3, 75}})
             << writeVideo("other.avi", {{9, 50}, {3, 50}})
             << writeVideo("long.avi", {{5, 300}, {6, 300}, {1, 300}})
             << writeVideo("one frame.avi", {{1, 1}});
        const QString notes = QString::fromStdString(dir->file("notes.mp4"));
        writeWholeFile(notes.toStdString(), "This is a shopping list, not a video.\n");
        pool << notes;

        // One plain run first: the threads that outlive every window (OpenCV's worker pool, the
        // platform's own) exist from then on, and later counts are compared with it.
        {
            MainWindow w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            plainJob(w);
            emit child<VideoControls>(w, "controlsMain")->commandRequested(ReviewCommand::Play);
            QTest::qWait(200);
        }
        QTest::qWait(500);
        threadBaseline = threadCount();
        QVERIFY(threadBaseline > 0);
    }

    void randomActionsLeaveAWorkingWindow_data() {
        QTest::addColumn<unsigned>("seed");
        const int seeds = envInt("TESSALY_STRESS_SEEDS", 4);
        const int first = envInt("TESSALY_STRESS_FIRST_SEED", 1);
        for (int s = first; s < first + seeds; ++s) QTest::newRow(qPrintable(QString("seed %1").arg(s))) << unsigned(s);
    }

    void randomActionsLeaveAWorkingWindow() {
        QFETCH(unsigned, seed);
        const int actions = envInt("TESSALY_STRESS_ACTIONS", 500);
        QElapsedTimer clock;
        clock.start();
        {
            MainWindow w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            RandomUser user(w, pool, seed, QString::fromStdString(dir->file("")));
            for (int i = 0; i < actions; ++i) {
                user.act();
                QVERIFY2(viewIsSane(w), qPrintable(QString("after action %1").arg(i)));
            }
            qInfo("%d actions in %lld ms: %d comparisons started", actions, static_cast<long long>(clock.elapsed()),
                  w.session()->comparisonsStarted());
            plainJob(w);
        }
        QVERIFY2(threadsWoundDown(), qPrintable(QString("%1 threads, %2 before").arg(threadCount()).arg(threadBaseline)));
    }
};

QTEST_MAIN(StressTest)
#include "stress_test.moc"
