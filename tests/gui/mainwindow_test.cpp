// ctest-labels: threaded
#include "mainwindow.h"
#include "PlayerPictures.h"
#include "WindowPairs.h"
#include "session/ComparisonSession.h"

#include "cvvideoplayer.h"
#include "paramscontroller.h"
#include "progressindicator.h"
#include "similaritytimeline.h"
#include "timelinelegend.h"
#include "videocontrols.h"
#include "videoselector.h"

#include "descriptors/FrameDescriptorExtractor.h"
#include "SceneFootage.h"
#include "TestSupport.h"
#include "TestVideos.h"
#include "documents/VideoSequenceData.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QMutex>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <memory>

#include <opencv2/imgproc.hpp>

using tessaly::ComparisonMethod;
using tessaly::Segment;
using tessaly::Segments;
using tessaly::TimelineItem;
using tessaly::VideoSequence;
using tessaly::VideoSequenceData;

namespace {

// ---- Synthetic sequence data ----

// Keyframes every 25 frames with random colour-histogram vectors; `shared` keyframes from
// `from` onwards copy the descriptors of `source` from `sourceFrom`, so the two sequences share
// a stretch.
cv::Ptr<VideoSequenceData> syntheticData(int keyframes, double fps, unsigned seed, int type = 1,
                                         const VideoSequenceData* source = nullptr, int sourceFrom = 0,
                                         int from = 0, int shared = 0) {
    cv::RNG rng(seed);
    tessaly::KeyFrames list(type);
    const tessaly::KeyFrames sourceList = source ? source->getKeyFrames() : tessaly::KeyFrames();
    for (int i = 0; i < keyframes; ++i) {
        cv::Ptr<tessaly::FrameDescriptor> descriptor;
        if (source && i >= from && i < from + shared) {
            descriptor = sourceList[sourceFrom + i - from]->getDescriptor();
        } else {
            cv::Mat vector(1, 1024, CV_8U);
            rng.fill(vector, cv::RNG::UNIFORM, 0, 256);
            if (type == tessaly::FrameDescriptor::COLHIST)
                descriptor = cv::makePtr<tessaly::ColHistFrameDescriptorExtractor::ColHistFrameDescriptor>(vector);
            else
                descriptor = cv::makePtr<tessaly::VectorFrameDescriptor>(type, vector);
        }
        list.push_back(cv::makePtr<tessaly::KeyFrame>(descriptor, i * 25, 0));
    }
    VideoSequence::Meta meta;
    meta.fps = fps;
    meta.length = (keyframes - 1) * 25 + 1;
    return cv::makePtr<VideoSequenceData>(list, meta, VideoSequenceData::Additional());
}

OpenedVideoPtr itemData(const QString& path, cv::Ptr<VideoSequenceData> data) {
    return std::make_shared<OpenedVideo>(path, data);
}

// A press of a button in a control row, as the row reports it.
void press(MainWindow& w, const char* row, ReviewCommand command) {
    emit w.findChild<VideoControls*>(row)->commandRequested(command);
}

// ---- Reading the window ----

template <typename T>
T* child(QObject& parent, const char* name) {
    T* found = parent.findChild<T*>(QLatin1String(name));
    if (!found) qWarning("no child %s", name);
    return found;
}

VideoSelector* selector(MainWindow& w, const char* name) { return child<VideoSelector>(w, name); }
ProgressIndicator* overlayOf(MainWindow& w) { return child<ProgressIndicator>(w, "comparisonOverlay"); }
VideoControls* controls(MainWindow& w, const char* name) { return child<VideoControls>(w, name); }
SimilarityTimeline* timeline(MainWindow& w, const char* name) { return child<SimilarityTimeline>(w, name); }
CvVideoPlayer* player(MainWindow& w, const char* name) { return child<CvVideoPlayer>(w, name); }

QColor pixelAt(QWidget* widget, int x, int y) { return widget->grab().toImage().pixelColor(x, y); }

// The frame a player should show for a cursor: the item's start plus the cursor's offset, which
// the fraction gives back when rounded to the nearest frame.
int expectedFrame(const TimelineItem& item, double fraction, bool ref) {
    const int start = ref ? item.refStart : item.queryStart;
    const int length = ref ? item.refEnd - item.refStart : item.queryEnd - item.queryStart;
    return static_cast<int>(std::lround(fraction * length)) + start;
}

// Bar position of a fraction inside an item, the inverse of SimilarityTimeline::itemAt.
double barPosition(const std::vector<TimelineItem>& items, int index, double fraction) {
    double before = 0.0, total = 0.0;
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        const double width = std::max(items[i].refDuration, items[i].queryDuration);
        if (i < index) before += width;
        total += width;
    }
    const TimelineItem& item = items[index];
    return (before + fraction * std::max(item.refDuration, item.queryDuration)) / total;
}

void clickTimeline(SimilarityTimeline* bar, double position) {
    const QPoint at(static_cast<int>(std::lround(position * bar->width())), bar->height() / 2);
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, at);
}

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

// Records the text of the progress overlay each time it is shown.
class ShowWatcher : public QObject {
public:
    explicit ShowWatcher(ProgressIndicator* overlay) : overlay(overlay) { overlay->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == overlay && event->type() == QEvent::Show) {
            texts << overlay->text();
            geometries << overlay->geometry();
        }
        return false;
    }
    ProgressIndicator* overlay;
    QStringList texts;
    QList<QRect> geometries;
};

}  // namespace

Q_DECLARE_METATYPE(std::vector<double>)

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void formHasItsWidgetsTextsAndSizes();
    void overlayFollowsTheLowerPartOnResize();

    void oneSidedSelectionComparesNothing();
    void firstComparisonFillsTimelinesPlayersAndControls();
    void cachedPairIsShownAgainWithoutComparing();
    void cachedPairStopsARunningComparison();
    void newPairStopsARunningComparison();
    void failedComparisonKeepsThePreviousResult();
    void sliderReleaseRecomputesOnceWithTheNewThreshold();

    void keysStepPlayAndStop();
    void endToEndNavigationShowsMatchingFrames();
    void combinedPlaybackStopsAtTheEnd();
    void playbackPacesRequestsByTheMeanFrameRate();
    void shortSideOfALopsidedGapIsReachable();
    void homeEndAndPlayerKeysReachEveryFrame();
    void spaceStopsASinglePlayersPlayback();
    void grooveClickComparesAgainOnce();
    void summaryAndLegendDescribeTheResult();
    void analysesAndResultAreSaved();
    void videoThatDisappearsWhileShownGetsTheErrorPage();
    void closingStopsComparisonPlaybackAndAnalyses();
    void terminationSignalEndsTheApplicationPromptly_data();
    void terminationSignalEndsTheApplicationPromptly();
    void helpNeedsNoDisplay();

    void robustMethodComparesAnalysesOnceAndCachesBesideTheClassic();
    void linkedPlayersShowCorrespondingMomentsAcrossFrameRates();
    void documentOfTheOtherKindShowsTheErrorBox_data();
    void documentOfTheOtherKindShowsTheErrorBox();
    void robustResultIsSavedWithItsConfidences();
    void confidencesReadAsOneNumberOrARange_data();
    void confidencesReadAsOneNumberOrARange();

private:
    void openPair(MainWindow& w, const QString& ref, const QString& query);
    void chooseMethod(MainWindow& w, tessaly::ComparisonMethod method);
    void writeDocuments();

    std::unique_ptr<tessaly::test::TempDir> dir;
    QString refPath, queryPath, otherQueryPath;
    // A 25 fps master and a 30 fps copy of its second scene after foreign footage: the copy's
    // moment t shows the master's moment t + RATE_PAIR_SHIFT seconds.
    QString masterPath, copyPath;
    // The two videos analysed by each method and saved, keyed "master classic" and so on.
    std::map<std::string, QString> documents;
};

namespace {
constexpr double RATE_PAIR_SHIFT = 2.0;
}

// Reference: scenes A, B, C. Query: D, A, E, C. A is shared at an offset of 75 frames, C at 50.
void MainWindowTest::initTestCase() {
    dir = std::make_unique<tessaly::test::TempDir>();
    using tessaly::test::sceneRuns;
    tessaly::test::TestVideo video;
    video.scenes = sceneRuns({{1, 150}, {2, 100}, {3, 150}});
    video.frames = static_cast<int>(video.scenes.size());
    tessaly::test::writeTestVideo(dir->file("reference.avi"), video);
    video.scenes = sceneRuns({{7, 75}, {1, 150}, {8, 75}, {3, 150}});
    video.frames = static_cast<int>(video.scenes.size());
    tessaly::test::writeTestVideo(dir->file("query.avi"), video);
    video.scenes = sceneRuns({{9, 50}, {3, 150}});
    video.frames = static_cast<int>(video.scenes.size());
    tessaly::test::writeTestVideo(dir->file("other.avi"), video);
    // Small pictures keep the robust walks quick under the sanitizers.
    const cv::Size pictureSize(96, 72);
    tessaly::test::writeClip(dir->file("master.avi"), 25.0, pictureSize, {{1, 0, 5}, {2, 0, 5}});
    tessaly::test::writeClip(dir->file("copy.avi"), 30.0, pictureSize, {{20, 0, 3}, {2, 0, 5}});
    masterPath = QString::fromStdString(dir->file("master.avi"));
    copyPath = QString::fromStdString(dir->file("copy.avi"));
    refPath = QString::fromStdString(dir->file("reference.avi"));
    queryPath = QString::fromStdString(dir->file("query.avi"));
    otherQueryPath = QString::fromStdString(dir->file("other.avi"));
}

void MainWindowTest::cleanupTestCase() { dir.reset(); }

void MainWindowTest::init() {}

void MainWindowTest::openPair(MainWindow& w, const QString& ref, const QString& query) {
    openPairInWindow(w, ref, query);
}

// ---- Form ----

void MainWindowTest::formHasItsWidgetsTextsAndSizes() {
    MainWindow w;
    QCOMPARE(w.objectName(), QString("MainWindow"));
    QCOMPARE(w.windowTitle(), QString("Tessaly"));
    // A roomy first size, as much of it as the screen allows.
    const QSize room = QGuiApplication::primaryScreen()->availableGeometry().size();
    QCOMPARE(w.size(), QSize(1280, 800).boundedTo(room).expandedTo(QSize(720, 760)));
    QCOMPARE(w.minimumSize(), QSize(720, 760));
    QCOMPARE(child<QLabel>(w, "labelRef")->text(), QString("Kontrolní video:"));
    QCOMPARE(child<QLabel>(w, "labelQry")->text(), QString("Analyzované video:"));

    for (const char* name : {"selectorRef", "selectorQry"}) {
        VideoSelector* s = selector(w, name);
        QCOMPARE(s->minimumHeight(), 100);
        QCOMPARE(s->maximumHeight(), 100);
        QCOMPARE(s->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(s->focusPolicy(), Qt::NoFocus);
    }
    QCOMPARE(child<ParamsController>(w, "paramsController")->minimumHeight(), 24);
    const std::pair<const char*, int> timelineHeights[] = {
        {"timelineRef", 20}, {"timelineQry", 20}, {"timelineLocalRef", 10}, {"timelineLocalQry", 10}};
    for (const auto& [name, height] : timelineHeights) {
        QCOMPARE(timeline(w, name)->minimumHeight(), height);
        QCOMPARE(timeline(w, name)->maximumHeight(), height);
    }
    for (const char* name : {"controlsMain", "controlsRef", "controlsQry"}) {
        VideoControls* row = controls(w, name);
        QCOMPARE(row->maximumHeight(), 27);
        QVERIFY(!row->isEnabled());
        QCOMPARE(row->focusPolicy(), Qt::NoFocus);
    }
    for (const char* name : {"playerRef", "playerQry"}) QCOMPARE(player(w, name)->minimumSize(), QSize(280, 210));
    for (const char* name : {"gridLayout", "verticalLayout", "layoutSelectors", "layoutSourceRef", "layoutSourceQry",
                             "layoutTimelines", "layoutSimilarityMain", "layoutPlayers", "layoutPlaybackRef",
                             "layoutPlaybackQry"})
        QVERIFY2(w.findChild<QLayout*>(QLatin1String(name)), name);

    ProgressIndicator* overlay = overlayOf(w);
    QCOMPARE(overlay->parentWidget(), w.centralWidget());
    QVERIFY(overlay->isHidden());
    QCOMPARE(overlay->text(), QString("Porovnávám videa..."));

    // The window cannot be made smaller than its minimum.
    w.resize(300, 200);
    QCOMPARE(w.size(), QSize(720, 760));
}

void MainWindowTest::overlayFollowsTheLowerPartOnResize() {
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    for (const QSize size : {QSize(900, 780), QSize(760, 800), QSize(720, 760)}) {
        w.resize(size);
        QTRY_COMPARE(w.size(), size);
        QTRY_VERIFY(w.centralWidget()->layout()->geometry().width() > 0);
        const ProgressIndicator* overlay = overlayOf(w);
        const QRect selectorRef = selector(w, "selectorRef")->geometry();
        const QRect params = child<ParamsController>(w, "paramsController")->geometry();
        const QRect bottomRow = w.findChild<QWidget*>("viewTabs")->geometry();
        QTRY_COMPARE(overlay->geometry().left(), selectorRef.left());
        QCOMPARE(overlay->geometry().top(), params.top());
        QCOMPARE(overlay->geometry().bottom(), bottomRow.bottom());
        QCOMPARE(overlay->geometry().right(), bottomRow.right());
    }
}

// ---- Comparison life cycle ----

void MainWindowTest::oneSidedSelectionComparesNothing() {
    MainWindow w;
    VideoSelector* refSelector = selector(w, "selectorRef");
    QSignalSpy selections(refSelector, &VideoSelector::selectionChanged);
    refSelector->importFile(refPath);
    QTRY_VERIFY_WITH_TIMEOUT(refSelector->currentItemData(), 60000);
    QTRY_VERIFY(!selections.isEmpty());
    QTest::qWait(50);
    QCOMPARE(w.session()->chosenReference(), refSelector->currentItemData());
    QCOMPARE(w.session()->comparisonsStarted(), 0);
    QVERIFY(!w.session()->hasResult());
    QVERIFY(overlayOf(w)->isHidden());
    // The reference is shown at once, without waiting for the other side.
    QCOMPARE(player(w, "playerRef")->fileName(), refPath);
}

void MainWindowTest::firstComparisonFillsTimelinesPlayersAndControls() {
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    ProgressIndicator* overlay = overlayOf(w);
    QSignalSpy started(w.session(), &ComparisonSession::playbackStarted);  // stays empty
    // The comparison of small videos is quick: note the overlay the moment it appears.
    ShowWatcher shows(overlay);
    openPair(w, refPath, queryPath);
    if (QTest::currentTestFailed()) return;

    QCOMPARE(shows.texts, QStringList{"Porovnávám videa..."});
    // It covers the slider, the main timelines and controls and the player columns.
    const QRect covered = child<ParamsController>(w, "paramsController")->geometry().united(
        w.findChild<QWidget*>("viewTabs")->geometry());
    QCOMPARE(shows.geometries.value(0).top(), covered.top());
    QCOMPARE(shows.geometries.value(0).bottom(), covered.bottom());
    QCOMPARE(shows.geometries.value(0).left(), selector(w, "selectorRef")->geometry().left());
    QCOMPARE(shows.geometries.value(0).right(), covered.right());
    QVERIFY(overlay->isHidden());
    const ComparisonSession* session = w.session();
    QCOMPARE(session->comparisonsStarted(), 1);
    QCOMPARE(session->keptResults(ComparisonMethod::Classic), 1);
    QVERIFY(!session->items().empty());
    for (const auto side : {CursorModel::REF, CursorModel::QUERY}) {
        QCOMPARE(session->cursors().itemIndex(side), 0);
        QCOMPARE(session->cursors().frame(side), 0);
    }
    for (const char* name : {"timelineRef", "timelineQry", "timelineLocalRef", "timelineLocalQry"}) {
        SimilarityTimeline* bar = timeline(w, name);
        QCOMPARE(bar->itemAt(1.0), static_cast<int>(session->items().size()) - 1);
        QCOMPARE(bar->cursorPosition(), 0.0);
        QVERIFY(pixelAt(bar, bar->width() / 2, bar->height() / 2) != QColor(Qt::darkGray));
    }
    for (const char* name : {"controlsMain", "controlsRef", "controlsQry"}) QVERIFY(controls(w, name)->isEnabled());
    QCOMPARE(shownFrame(player(w, "playerRef")), 0);
    QCOMPARE(shownFrame(player(w, "playerQry")), 0);
    QCOMPARE(started.count(), 0);
}

void MainWindowTest::cachedPairIsShownAgainWithoutComparing() {
    MainWindow w;
    openPair(w, refPath, queryPath);
    if (QTest::currentTestFailed()) return;
    VideoSelector* querySelector = selector(w, "selectorQry");
    ComparisonSession* session = w.session();
    const OpenedVideoPtr firstQuery = querySelector->currentItemData();
    const auto firstItems = session->items();

    querySelector->importFile(otherQueryPath);
    QTRY_VERIFY_WITH_TIMEOUT(session->shownQuery() != firstQuery && session->shownQuery(), 60000);
    QCOMPARE(session->keptResults(ComparisonMethod::Classic), 2);
    const int comparisons = session->comparisonsStarted();

    QSignalSpy shown(session, &ComparisonSession::resultShown);
    child<QComboBox>(*querySelector, "cmbVideos")->setCurrentIndex(0);
    QCOMPARE(session->shownQuery(), firstQuery);
    QCOMPARE(shown.count(), 1);  // at once, from the cache
    QCOMPARE(session->comparisonsStarted(), comparisons);
    QCOMPARE(session->items().size(), firstItems.size());
    QCOMPARE(session->keptResults(ComparisonMethod::Classic), 2);
    QCOMPARE(shownFrame(player(w, "playerQry")), 0);

    // The other file opened again selects its entry: the cached pair is shown, nothing is
    // analysed or compared again.
    QTRY_COMPARE(querySelector->runningAnalyses(), 0);
    querySelector->importFile(otherQueryPath);
    QCOMPARE(querySelector->itemCount(), 2);
    QCOMPARE(querySelector->runningAnalyses(), 0);
    QVERIFY(session->shownQuery() != firstQuery);
    QCOMPARE(session->keptResults(ComparisonMethod::Classic), 2);
    QCOMPARE(session->comparisonsStarted(), comparisons);
}

void MainWindowTest::cachedPairStopsARunningComparison() {
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    openPair(w, refPath, queryPath);
    if (QTest::currentTestFailed()) return;
    ComparisonSession* session = w.session();
    const OpenedVideoPtr cachedRef = session->shownReference();
    const OpenedVideoPtr cachedQuery = session->shownQuery();

    // Two long synthetic videos take long enough to be caught running.
    auto bigRef = itemData(refPath, syntheticData(7200, 25.0, 1));
    auto bigQuery = itemData(queryPath, syntheticData(7200, 25.0, 2));
    session->compare(bigRef, bigQuery);
    QTRY_VERIFY(!overlayOf(w)->isHidden());
    QVERIFY(session->isComparing());

    // Meanwhile the old result lies under a dark dither with the white text in the middle.
    const QImage shot = w.grab().toImage();
    SimilarityTimeline* bar = timeline(w, "timelineRef");
    const QPoint barOrigin = bar->mapTo(&w, QPoint(0, bar->height() / 2));
    int dark = 0, coloured = 0;
    for (int x = 0; x < 100; ++x) {
        const QColor c = shot.pixelColor(barOrigin.x() + bar->width() / 2 + x, barOrigin.y());
        if (c.red() < 40 && c.green() < 40 && c.blue() < 40) ++dark;
        if (c.red() > 140) ++coloured;
    }
    QVERIFY2(dark >= 40 && coloured >= 40, qPrintable(QString("%1 dark, %2 coloured").arg(dark).arg(coloured)));
    QLabel* text = child<QLabel>(*overlayOf(w), "label");
    QCOMPARE(text->text(), QString("Porovnávám videa..."));
    QCOMPARE(text->font().pointSize(), 14);
    const QRect textArea(text->mapTo(&w, QPoint(0, 0)), text->size());
    bool white = false;
    for (int y = textArea.top(); y <= textArea.bottom() && !white; ++y)
        for (int x = textArea.left(); x <= textArea.right() && !white; ++x)
            white = shot.pixelColor(x, y) == QColor(Qt::white);
    QVERIFY(white);

    QElapsedTimer clock;
    clock.start();
    // The selectors still hold the cached pair: choosing it again shows it and stops the rest.
    session->selectPair(cachedRef, cachedQuery);
    const qint64 stopMs = clock.elapsed();
    QVERIFY(!session->isComparing());
    QCOMPARE(session->shownReference(), cachedRef);
    QCOMPARE(session->shownQuery(), cachedQuery);
    QVERIFY(overlayOf(w)->isHidden());
    qInfo("a running 7200 x 7200 comparison stopped in %lld ms", stopMs);

    // The stopped worker's queued signals arrive and change nothing; then it is freed.
    QTRY_COMPARE(session->stoppedComparisonsWindingDown(), 0);
    QTest::qWait(20);
    QCOMPARE(session->keptResults(ComparisonMethod::Classic), 1);
    QVERIFY(overlayOf(w)->isHidden());
    QCOMPARE(session->shownQuery(), cachedQuery);
}

void MainWindowTest::newPairStopsARunningComparison() {
    MainWindow w;
    ComparisonSession* session = w.session();
    auto bigRef = itemData(refPath, syntheticData(7200, 25.0, 3));
    auto bigQuery = itemData(queryPath, syntheticData(7200, 25.0, 4));
    auto smallRef = itemData(refPath, syntheticData(20, 25.0, 5));
    auto smallQuery = itemData(queryPath, syntheticData(30, 25.0, 6, 1, smallRef->getSequenceData().get(), 2, 5, 12));

    session->compare(bigRef, bigQuery);
    QTRY_VERIFY(!overlayOf(w)->isHidden());
    QVERIFY(session->isComparing());
    session->compare(smallRef, smallQuery);
    QCOMPARE(session->comparisonsStarted(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(session->hasResult(), 30000);
    QTRY_COMPARE(session->stoppedComparisonsWindingDown(), 0);

    QCOMPARE(session->keptResults(ComparisonMethod::Classic), 1);
    QVERIFY(session->keptResult(ComparisonMethod::Classic, smallRef.get(), smallQuery.get()));
    QCOMPARE(session->shownReference(), smallRef);
    QVERIFY(overlayOf(w)->isHidden());
    // The shared stretch: reference keyframes 2..13 are query keyframes 5..16.
    const Segments& result = session->shownResult().segments;
    QCOMPARE(result.size(), size_t(1));
    QCOMPARE(result[0]->getStartRef(), 50);
    QCOMPARE(result[0]->getStartQuery(), 125);
}

void MainWindowTest::failedComparisonKeepsThePreviousResult() {
    MainWindow w;
    openPair(w, refPath, queryPath);
    if (QTest::currentTestFailed()) return;
    ComparisonSession* session = w.session();
    const OpenedVideoPtr shownRef = session->shownReference();
    const OpenedVideoPtr shownQuery = session->shownQuery();
    const QString summary = child<QLabel>(w, "lblSummary")->text();

    // The session reports the core's sentence; the window shows it in Czech.
    const struct {
        cv::Ptr<VideoSequenceData> ref, query;
        QString message, shown;
    } failures[] = {
        {syntheticData(10, 25.0, 7), syntheticData(10, 25.0, 8, tessaly::FrameDescriptor::GRADHIST),
         "Descriptor type differs for both video sequences.",
         "Videa jsou analyzována různými druhy popisu snímků, proto je nelze porovnat."},
        {syntheticData(10, 25.0, 7), cv::makePtr<VideoSequenceData>(tessaly::KeyFrames(1), VideoSequence::Meta(),
                                                                    VideoSequenceData::Additional()),
         "Query sequence contains no keyframes, no comparison is possible.",
         "Analyzované video nemá žádné klíčové snímky, porovnání není možné."},
    };
    for (const auto& failure : failures) {
        auto ref = itemData(refPath, failure.ref);
        auto query = itemData(queryPath, failure.query);
        QSignalSpy failed(session, &ComparisonSession::comparisonFailed);
        session->compare(ref, query);
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = w.findChild<QMessageBox*>("comparisonErrorBox")) && box->isVisible());
        QCOMPARE(box->text(), QString("Videa se nepodařilo porovnat."));
        QCOMPARE(box->informativeText(), failure.shown);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), failure.message);
        QVERIFY(overlayOf(w)->isHidden());
        QCOMPARE(session->shownReference(), shownRef);
        QCOMPARE(session->shownQuery(), shownQuery);
        QCOMPARE(child<QLabel>(w, "lblSummary")->text(), summary);
        QCOMPARE(session->keptResults(ComparisonMethod::Classic), 1);
        QVERIFY(session->keptResult(ComparisonMethod::Classic, shownRef.get(), shownQuery.get()));
        box->close();
        QTRY_VERIFY(!w.findChild<QMessageBox*>("comparisonErrorBox"));
    }
    // The window still works.
    const int before = shownFrame(player(w, "playerRef"));
    press(w, "controlsMain", ReviewCommand::StepForward);
    QCOMPARE(shownFrame(player(w, "playerRef")), before + 1);
}

void MainWindowTest::sliderReleaseRecomputesOnceWithTheNewThreshold() {
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    ComparisonSession* session = w.session();
    QSlider* slider = child<QSlider>(w, "horizontalSlider");

    // Before any result: a release changes nothing.
    releaseSlider(slider);
    QCOMPARE(session->comparisonsStarted(), 0);

    openPair(w, refPath, queryPath);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(session->lastComparisonSettings().similarityThreshold, 0.5);
    QTRY_VERIFY(!session->isComparing());
    QSignalSpy shown(session, &ComparisonSession::resultShown);
    const int comparisons = session->comparisonsStarted();

    slider->setValue(73);
    releaseSlider(slider);
    QCOMPARE(session->keptResults(ComparisonMethod::Classic), 0);
    QCOMPARE(session->comparisonsStarted(), comparisons + 1);
    QVERIFY(qAbs(session->lastComparisonSettings().similarityThreshold - 0.27) < 1e-12);
    QCOMPARE(shown.count(), 0);  // the old result stays until the new one is shown
    QVERIFY(session->hasResult());
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 30000);
    QCOMPARE(session->keptResults(ComparisonMethod::Classic), 1);

    // A click on the handle without moving it also recomputes.
    releaseSlider(slider);
    QCOMPARE(session->comparisonsStarted(), comparisons + 2);
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 2, 30000);

    // With one side empty, a release empties the cache and starts nothing.
    VideoSelector* querySelector = selector(w, "selectorQry");
    child<QPushButton>(*querySelector, "btnClose")->click();
    QTRY_VERIFY(!querySelector->currentItemData());
    releaseSlider(slider);
    QCOMPARE(session->keptResults(ComparisonMethod::Classic), 0);
    QCOMPARE(session->comparisonsStarted(), comparisons + 2);
    QVERIFY(!session->isComparing());
}

// ---- Keyboard, navigation and playback on real videos ----

void MainWindowTest::keysStepPlayAndStop() {
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    ComparisonSession* session = w.session();
    // Before a result, keys change nothing.
    for (Qt::Key key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp, Qt::Key_Home,
                        Qt::Key_End, Qt::Key_Space})
        QTest::keyClick(&w, key);
    QVERIFY(!session->hasResult());
    QVERIFY(!session->isPlaying());

    openPair(w, refPath, queryPath);
    if (QTest::currentTestFailed()) return;
    const CursorModel& c = session->cursors();
    CvVideoPlayer* refPlayer = player(w, "playerRef");
    CvVideoPlayer* queryPlayer = player(w, "playerQry");
    // Item index and frame shown on each side.
    auto cursor = [&] {
        return std::vector<int>{c.itemIndex(CursorModel::REF), shownFrame(refPlayer), c.itemIndex(CursorModel::QUERY),
                                shownFrame(queryPlayer)};
    };
    // The query starts with 75 frames of its own: item 0 is a GAP_QUERY that linked steps pass
    // over, item 1 the match of scene A (reference 0..149, query 75..224).
    QCOMPARE(session->items()[0].kind, int(TimelineItem::GAP_QUERY));
    QCOMPARE(session->items()[1].kind, int(TimelineItem::MATCH));
    const TimelineItem sceneA = session->items()[1];

    const struct {
        Qt::Key key;
        std::vector<int> expected;
    } presses[] = {
        {Qt::Key_Up, {1, 10, 1, 85}},       // +10
        {Qt::Key_Down, {1, 0, 1, 75}},      // -10
        {Qt::Key_Right, {1, 1, 1, 76}},     // +1
        {Qt::Key_Period, {1, 2, 1, 77}},    // +1
        {Qt::Key_Comma, {1, 1, 1, 76}},     // -1
        {Qt::Key_Left, {1, 0, 1, 75}},      // -1
        {Qt::Key_PageUp, {1, sceneA.refEnd, 1, sceneA.queryEnd}},  // end of the item
        {Qt::Key_PageDown, {1, 0, 1, 75}},  // start of the item
        {Qt::Key_End, {-1, 399, -1, 449}},  // the videos' last frames, in whichever item holds them
        {Qt::Key_Home, {0, 0, 0, 0}},       // first frames
        {Qt::Key_A, {0, 0, 0, 0}},          // nothing
    };
    for (const auto& press : presses) {
        QTest::keyClick(&w, press.key);
        std::vector<int> seen = cursor();
        for (size_t i = 0; i < seen.size(); ++i)
            if (press.expected[i] < 0) seen[i] = -1;
        QVERIFY2(seen == press.expected, qPrintable(QString("key %1").arg(int(press.key), 0, 16)));
    }
    QTest::keyClick(&w, Qt::Key_Up);
    QTest::keyClick(&w, Qt::Key_Right);
    QCOMPARE(shownFrame(refPlayer), 11);

    // Left released while the slider has the focus moves the slider, not the videos.
    QSlider* slider = child<QSlider>(w, "horizontalSlider");
    slider->setFocus();
    QTRY_VERIFY(slider->hasFocus());
    const int sliderValue = slider->value();
    QTest::keyClick(slider, Qt::Key_Left);
    QCOMPARE(slider->value(), sliderValue - 1);
    QCOMPARE(shownFrame(refPlayer), 11);
    // Back where it was before it settled: no change, so no new comparison either.
    QSignalSpy shown(session, &ComparisonSession::resultShown);
    QTest::keyClick(slider, Qt::Key_Right);
    QTest::qWait(ParamsController::SETTLE_DELAY_MS + 100);
    QVERIFY(!session->isComparing());
    QCOMPARE(shown.count(), 0);

    // Space plays with both videos, and stops again.
    VideoControls* mainRow = controls(w, "controlsMain");
    QTest::keyClick(&w, Qt::Key_Space);
    QTRY_COMPARE(mainRow->state(), VideoControls::PLAYING);
    QVERIFY(mainRow->isEnabled());
    QVERIFY(!controls(w, "controlsRef")->isEnabled());
    QVERIFY(!controls(w, "controlsQry")->isEnabled());
    QCOMPARE(session->playbackMode(), ComparisonSession::PLAY_BOTH);
    QTest::keyClick(&w, Qt::Key_Space);
    QTRY_COMPARE(mainRow->state(), VideoControls::STOPPED);
    QTRY_VERIFY(!session->isPlaying());
    for (const char* name : {"controlsMain", "controlsRef", "controlsQry"}) QVERIFY(controls(w, name)->isEnabled());
    QVERIFY(shownFrame(refPlayer) > 11);
}

void MainWindowTest::endToEndNavigationShowsMatchingFrames() {
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    openPair(w, refPath, queryPath);
    if (QTest::currentTestFailed()) return;
    ComparisonSession* v = w.session();
    CvVideoPlayer* refPlayer = player(w, "playerRef");
    CvVideoPlayer* queryPlayer = player(w, "playerQry");

    // Scene A is reference 0..149 = query 75..224, scene C reference 250..399 = query 300..449.
    // Matches are found at keyframe resolution (25 frames), on the diagonal of each scene.
    struct Shared {
        int refStart, refEnd, offset;
    };
    const Shared shared[] = {{0, 149, 75}, {250, 399, 50}};
    std::vector<int> matches;
    for (int i = 0; i < static_cast<int>(v->items().size()); ++i)
        if (v->items()[i].kind == TimelineItem::MATCH) matches.push_back(i);
    QCOMPARE(matches.size(), size_t(2));
    for (int k = 0; k < 2; ++k) {
        const TimelineItem& m = v->items()[matches[k]];
        QVERIFY2(m.refStart >= shared[k].refStart && m.refStart <= shared[k].refStart + 25, qPrintable(QString::number(m.refStart)));
        QVERIFY2(m.refEnd <= shared[k].refEnd && m.refEnd >= shared[k].refEnd - 25, qPrintable(QString::number(m.refEnd)));
        QCOMPARE(m.queryStart - m.refStart, shared[k].offset);
        QCOMPARE(m.queryEnd - m.refEnd, shared[k].offset);
    }
    // The bar shows the match colour where the second match lies (no hatch: the cursor is at 0).
    SimilarityTimeline* mainRef = timeline(w, "timelineRef");
    const double middle = barPosition(v->items(), matches[1], 0.5);
    QCOMPARE(pixelAt(mainRef, int(middle * mainRef->width()), mainRef->height() / 2), QColor(155, 211, 97));

    // Both players follow their cursors in every kind of item.
    auto checkPlayers = [&](const char* where) {
        const TimelineItem& refItem = v->items()[v->cursors().itemIndex(CursorModel::REF)];
        const TimelineItem& queryItem = v->items()[v->cursors().itemIndex(CursorModel::QUERY)];
        QVERIFY2(shownFrame(refPlayer) == std::min(expectedFrame(refItem, v->cursors().fraction(CursorModel::REF), true), 399), where);
        QVERIFY2(shownFrame(queryPlayer) == std::min(expectedFrame(queryItem, v->cursors().fraction(CursorModel::QUERY), false), 449),
                 where);
    };

    // A click on the main reference timeline in the middle of the first match: both players
    // show the same frame of scene A.
    clickTimeline(mainRef, barPosition(v->items(), matches[0], 0.5));
    QCOMPARE(v->cursors().itemIndex(CursorModel::REF), matches[0]);
    QCOMPARE(v->cursors().itemIndex(CursorModel::QUERY), matches[0]);
    checkPlayers("main click");
    QCOMPARE(shownFrame(queryPlayer) - shownFrame(refPlayer), 75);

    // Keys step both sides along the match.
    const int refBefore = shownFrame(refPlayer);
    QTest::keyClick(&w, Qt::Key_Right);
    QCOMPARE(shownFrame(refPlayer), refBefore + 1);
    QCOMPARE(shownFrame(queryPlayer), refBefore + 1 + 75);
    QTest::keyClick(&w, Qt::Key_Up);
    QCOMPARE(shownFrame(refPlayer), refBefore + 11);
    QCOMPARE(shownFrame(queryPlayer), refBefore + 11 + 75);
    QTest::keyClick(&w, Qt::Key_PageUp);
    checkPlayers("page up");
    QCOMPARE(shownFrame(refPlayer), v->items()[matches[0]].refEnd);

    // The control row under the query player moves the query alone.
    const int refShown = shownFrame(refPlayer);
    QTest::mouseClick(child<QPushButton>(*controls(w, "controlsQry"), "btnGoBackwardsFast"), Qt::LeftButton);
    QCOMPARE(shownFrame(refPlayer), refShown);
    QCOMPARE(shownFrame(queryPlayer), v->items()[matches[0]].queryEnd - 10);

    // A click on the local query timeline in the second match moves the query alone.
    clickTimeline(timeline(w, "timelineLocalQry"), barPosition(v->items(), matches[1], 0.25));
    QCOMPARE(v->cursors().itemIndex(CursorModel::QUERY), matches[1]);
    QCOMPARE(v->cursors().itemIndex(CursorModel::REF), matches[0]);
    QCOMPARE(shownFrame(refPlayer), refShown);
    checkPlayers("local click");
    const int queryShown = shownFrame(queryPlayer);
    QVERIFY(queryShown >= v->items()[matches[1]].queryStart && queryShown <= v->items()[matches[1]].queryEnd);

    // The main controls link the sides again: the query follows the reference into its item.
    QTest::mouseClick(child<QPushButton>(*controls(w, "controlsMain"), "btnGoForwards"), Qt::LeftButton);
    QCOMPARE(v->cursors().itemIndex(CursorModel::QUERY), v->cursors().itemIndex(CursorModel::REF));
    checkPlayers("main +1");

    // Through the gap between the matches: the reference steps on and both players follow.
    for (int i = 0; i < 12; ++i) QTest::keyClick(&w, Qt::Key_Up);
    checkPlayers("up through the gap");
    QTest::mouseClick(child<QPushButton>(*controls(w, "controlsRef"), "btnGoToStart"), Qt::LeftButton);
    checkPlayers("reference to item start");

    // During combined playback a click on a local timeline moves one side alone; the next
    // request links the sides again and pulls the query to the reference's item.
    clickTimeline(timeline(w, "timelineLocalQry"), barPosition(v->items(), 0, 0.5));
    QCOMPARE(v->cursors().itemIndex(CursorModel::QUERY), 0);
    QVERIFY(v->cursors().itemIndex(CursorModel::REF) != 0);
    QVERIFY(!v->advance(ComparisonSession::PLAY_BOTH, 1));
    QCOMPARE(v->cursors().itemIndex(CursorModel::QUERY), v->cursors().itemIndex(CursorModel::REF));
    checkPlayers("next frame after a local click");
}

void MainWindowTest::combinedPlaybackStopsAtTheEnd() {
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    openPair(w, refPath, queryPath);
    if (QTest::currentTestFailed()) return;
    ComparisonSession* v = w.session();
    const int last = static_cast<int>(v->items().size()) - 1;

    // Start a few frames before the end of the reference.
    clickTimeline(timeline(w, "timelineRef"), 1.0 - 1e-9);
    QCOMPARE(v->cursors().itemIndex(CursorModel::REF), last);
    press(w, "controlsMain", ReviewCommand::ItemEnd);
    for (int i = 0; i < 3; ++i) press(w, "controlsMain", ReviewCommand::StepBackFast);
    QVERIFY(!v->cursors().atEnd(CursorModel::REF));

    QSignalSpy stopped(v, &ComparisonSession::playbackStopped);
    QTest::mouseClick(child<QPushButton>(*controls(w, "controlsMain"), "btnPlay"), Qt::LeftButton);
    QTRY_COMPARE(controls(w, "controlsMain")->state(), VideoControls::PLAYING);
    QVERIFY(!controls(w, "controlsRef")->isEnabled());
    QVERIFY(!controls(w, "controlsQry")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(stopped.count() > 0, 20000);
    QTRY_VERIFY(!v->isPlaying());

    // Playback ends on the reference's last frame, shown.
    QVERIFY(v->cursors().atEnd(CursorModel::REF));
    QCOMPARE(shownFrame(player(w, "playerRef")), 399);
    QCOMPARE(child<QLabel>(w, "lblPositionRef")->text().section(QChar(' '), 0, 3), QString::fromUtf8("snímek 400 / 400"));
    for (const char* name : {"controlsMain", "controlsRef", "controlsQry"}) {
        QVERIFY(controls(w, name)->isEnabled());
        QCOMPARE(controls(w, name)->state(), VideoControls::STOPPED);
    }

    // The query row plays the query alone and stops at its end too.
    stopped.clear();
    const int refIndex = v->cursors().itemIndex(CursorModel::REF), refOffset = v->cursors().frame(CursorModel::REF);
    press(w, "controlsQry", ReviewCommand::ItemEnd);
    press(w, "controlsQry", ReviewCommand::StepBack);
    QTest::mouseClick(child<QPushButton>(*controls(w, "controlsQry"), "btnPlay"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(stopped.count() > 0, 20000);
    QVERIFY(v->cursors().atEnd(CursorModel::QUERY));
    QCOMPARE(v->cursors().itemIndex(CursorModel::REF), refIndex);
    QCOMPARE(v->cursors().frame(CursorModel::REF), refOffset);
    QCOMPARE(shownFrame(player(w, "playerQry")), 449);
}

void MainWindowTest::playbackPacesRequestsByTheMeanFrameRate() {
    MainWindow w;
    ComparisonSession* session = w.session();
    auto ref = itemData(refPath, syntheticData(40, 25.0, 9));
    auto query = itemData(queryPath, syntheticData(40, 30.0, 10));
    session->compare(ref, query);
    QTRY_VERIFY_WITH_TIMEOUT(session->hasResult(), 30000);

    PlaybackThread* thread = session->playbackThread();
    // Timed where the requests are emitted, on the player thread.
    QElapsedTimer clock;
    std::atomic<int> requests{0};
    std::atomic<qint64> sixthAt{-1};
    QObject context;
    connect(thread, &PlaybackThread::nextFrameRequested, &context,
            [&] {
                if (++requests == 6) sixthAt = clock.elapsed();
            },
            Qt::DirectConnection);
    clock.start();
    press(w, "controlsMain", ReviewCommand::Play);
    QCOMPARE(thread->fps.load(), 27.5);
    QCOMPARE(PlaybackThread::intervalFor(thread->fps.load()), 36);
    QTRY_VERIFY_WITH_TIMEOUT(sixthAt.load() >= 0, 10000);
    const qint64 elapsed = sixthAt.load();
    press(w, "controlsMain", ReviewCommand::Stop);
    QTRY_VERIFY(!session->isPlaying());
    // Each request after the first waits at least one interval.
    QVERIFY2(elapsed >= 5 * 36, qPrintable(QString::number(elapsed)));

    press(w, "controlsRef", ReviewCommand::Play);
    QCOMPARE(session->playbackMode(), ComparisonSession::PLAY_REF);
    QCOMPARE(thread->fps.load(), 25.0);
    press(w, "controlsRef", ReviewCommand::Stop);
    QTRY_VERIFY(!session->isPlaying());
    press(w, "controlsQry", ReviewCommand::Play);
    QCOMPARE(session->playbackMode(), ComparisonSession::PLAY_QUERY);
    QCOMPARE(thread->fps.load(), 30.0);
    press(w, "controlsQry", ReviewCommand::Stop);
    QTRY_VERIFY(!session->isPlaying());
}

namespace {

// The result the lopsided-gap cases show on the reference and query test videos: matches at
// reference 0..99, 300..310 and 320..399 (query 0..99, 130..140 and 330..449), so that a
// GAP_REF (reference 100..299, query 100..129) and a GAP_QUERY (reference 311..319, query
// 141..329) lie between them.
ComparisonSession::Result lopsidedResult() {
    VideoSequence::Meta refMeta, queryMeta;
    refMeta.fps = queryMeta.fps = 25.0;
    refMeta.length = 400;
    queryMeta.length = 450;
    ComparisonSession::Result result;
    result.segments = Segments(refMeta, queryMeta);
    result.segments.add(cv::makePtr<Segment>(0, 99, 0, 99));
    result.segments.add(cv::makePtr<Segment>(300, 310, 130, 140));
    result.segments.add(cv::makePtr<Segment>(320, 399, 330, 449));
    return result;
}

}  // namespace

// The short side's frames in a lopsided gap are shown by its local timeline and stepped through
// by its own controls, one frame at a time across the items' borders.
void MainWindowTest::shortSideOfALopsidedGapIsReachable() {
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    openPair(w, refPath, queryPath);
    if (QTest::currentTestFailed()) return;
    ComparisonSession* v = w.session();
    v->adoptResult(v->shownReference(), v->shownQuery(), lopsidedResult());
    const std::vector<TimelineItem>& items = v->items();
    QCOMPARE(items.size(), size_t(5));
    QCOMPARE(items[1].kind, int(TimelineItem::GAP_REF));
    QCOMPARE(items[3].kind, int(TimelineItem::GAP_QUERY));
    CvVideoPlayer* refPlayer = player(w, "playerRef");
    CvVideoPlayer* queryPlayer = player(w, "playerQry");
    QLabel* queryPosition = child<QLabel>(w, "lblPositionQry");
    auto positionText = [](int frame, int count) {
        return QString::fromUtf8("snímek %1 / %2 · %3").arg(frame + 1).arg(count).arg(CvVideoPlayer::formatTime(frame / 25.0));
    };

    // The query's 30 frames inside the GAP_REF item: a click on its local timeline shows one.
    const int refBefore = shownFrame(refPlayer);
    clickTimeline(timeline(w, "timelineLocalQry"), barPosition(items, 1, 0.5));
    QCOMPARE(v->cursors().itemIndex(CursorModel::QUERY), 1);
    const int clicked = shownFrame(queryPlayer);
    QVERIFY2(clicked >= 113 && clicked <= 117, qPrintable(QString::number(clicked)));
    QCOMPARE(shownFrame(refPlayer), refBefore);
    QCOMPARE(queryPosition->text(), positionText(clicked, 450));
    child<QPushButton>(*controls(w, "controlsQry"), "btnGoForwards")->click();
    QCOMPARE(shownFrame(queryPlayer), clicked + 1);
    QCOMPARE(queryPosition->text(), positionText(clicked + 1, 450));
    // Its own steps walk to the item's end and on into the next item, frame by frame.
    while (shownFrame(queryPlayer) < 129) press(w, "controlsQry", ReviewCommand::StepForward);
    QCOMPARE(shownFrame(queryPlayer), 129);
    press(w, "controlsQry", ReviewCommand::StepForward);
    QCOMPARE(shownFrame(queryPlayer), 130);
    QCOMPARE(v->cursors().itemIndex(CursorModel::QUERY), 2);
    press(w, "controlsQry", ReviewCommand::StepBack);
    QCOMPARE(shownFrame(queryPlayer), 129);

    // The reference's 9 frames inside the GAP_QUERY item, the same way.
    clickTimeline(timeline(w, "timelineLocalRef"), barPosition(items, 3, 0.5));
    QCOMPARE(v->cursors().itemIndex(CursorModel::REF), 3);
    const int refClicked = shownFrame(refPlayer);
    QVERIFY2(refClicked >= 314 && refClicked <= 316, qPrintable(QString::number(refClicked)));
    press(w, "controlsRef", ReviewCommand::StepBack);
    QCOMPARE(shownFrame(refPlayer), refClicked - 1);
    QCOMPARE(child<QLabel>(w, "lblPositionRef")->text(), positionText(refClicked - 1, 400));

    // The main timeline moves both; the short side follows inside the gap too.
    clickTimeline(timeline(w, "timelineRef"), barPosition(items, 1, 0.5));
    QCOMPARE(v->cursors().itemIndex(CursorModel::REF), 1);
    QCOMPARE(v->cursors().itemIndex(CursorModel::QUERY), 1);
    QVERIFY(std::abs(shownFrame(refPlayer) - 200) <= 2);
    QCOMPARE(shownFrame(queryPlayer), expectedFrame(items[1], v->cursors().fraction(CursorModel::QUERY), false));
}

// Home and End reach the videos' ends; the players' own rows and keys reach every frame between.
void MainWindowTest::homeEndAndPlayerKeysReachEveryFrame() {
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    openPair(w, refPath, queryPath);
    if (QTest::currentTestFailed()) return;
    ComparisonSession* v = w.session();
    v->adoptResult(v->shownReference(), v->shownQuery(), lopsidedResult());
    CvVideoPlayer* refPlayer = player(w, "playerRef");
    CvVideoPlayer* queryPlayer = player(w, "playerQry");

    QTest::keyClick(&w, Qt::Key_End);
    QCOMPARE(shownFrame(refPlayer), 399);
    QCOMPARE(shownFrame(queryPlayer), 449);
    // At the end, +1 stays on the last frame; -1 goes back one.
    press(w, "controlsMain", ReviewCommand::StepForward);
    QCOMPARE(shownFrame(refPlayer), 399);
    press(w, "controlsMain", ReviewCommand::StepBack);
    QCOMPARE(shownFrame(refPlayer), 398);
    QTest::keyClick(&w, Qt::Key_Home);
    QCOMPARE(shownFrame(refPlayer), 0);
    QCOMPARE(shownFrame(queryPlayer), 0);

    // Each player's own row walks its whole video forwards and back, one frame per step,
    // through every kind of item, showing each frame; the other video stays where it is.
    const struct {
        CvVideoPlayer* walking;
        CvVideoPlayer* still;
        int frames;
        const char* row;
    } walks[] = {{refPlayer, queryPlayer, 400, "controlsRef"}, {queryPlayer, refPlayer, 450, "controlsQry"}};
    for (const auto& walk : walks) {
        const int still = shownFrame(walk.still);
        for (int frame = 1; frame < walk.frames; ++frame) {
            press(w, walk.row, ReviewCommand::StepForward);
            QCOMPARE(shownFrame(walk.walking), frame);
        }
        press(w, walk.row, ReviewCommand::StepForward);
        QCOMPARE(shownFrame(walk.walking), walk.frames - 1);
        for (int frame = walk.frames - 2; frame >= 0; --frame) {
            press(w, walk.row, ReviewCommand::StepBack);
            QCOMPARE(shownFrame(walk.walking), frame);
        }
        QCOMPARE(shownFrame(walk.still), still);
    }
    // A click on the last pixel of a timeline gives the last frame, not one short of it.
    SimilarityTimeline* mainRef = timeline(w, "timelineRef");
    QTest::mouseClick(mainRef, Qt::LeftButton, Qt::NoModifier, QPoint(mainRef->width() - 1, mainRef->height() / 2));
    QCOMPARE(shownFrame(refPlayer), 399);
    QCOMPARE(shownFrame(queryPlayer), 449);
}

void MainWindowTest::spaceStopsASinglePlayersPlayback() {
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    openPair(w, refPath, queryPath);
    if (QTest::currentTestFailed()) return;
    ComparisonSession* session = w.session();
    QSignalSpy started(session, &ComparisonSession::playbackStarted);
    VideoControls* refRow = controls(w, "controlsRef");

    QTest::mouseClick(child<QPushButton>(*refRow, "btnPlay"), Qt::LeftButton);
    QTRY_COMPARE(refRow->state(), 1);
    QTest::keyClick(&w, Qt::Key_Space);
    QTRY_VERIFY(!session->isPlaying());
    QTRY_COMPARE(refRow->state(), 0);
    QCOMPARE(controls(w, "controlsMain")->state(), 0);
    QTest::qWait(100);
    QCOMPARE(started.count(), 1);  // the combined playback never started
    QCOMPARE(session->playbackMode(), ComparisonSession::PLAY_REF);

    // With nothing playing, Space starts both videos; again, it stops them.
    QTest::keyClick(&w, Qt::Key_Space);
    QTRY_COMPARE(controls(w, "controlsMain")->state(), 1);
    QCOMPARE(session->playbackMode(), ComparisonSession::PLAY_BOTH);
    QTest::keyClick(&w, Qt::Key_Space);
    QTRY_VERIFY(!session->isPlaying());
    QTRY_COMPARE(controls(w, "controlsMain")->state(), 0);
}

// A click on the groove changes the value without a drag; once it has settled, the pair is
// compared again, once, with the value the label shows.
void MainWindowTest::grooveClickComparesAgainOnce() {
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    openPair(w, refPath, queryPath);
    if (QTest::currentTestFailed()) return;
    QSlider* slider = child<QSlider>(w, "horizontalSlider");
    ComparisonSession* session = w.session();
    QSignalSpy shownResults(session, &ComparisonSession::resultShown);

    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(slider->width() - 3, slider->height() / 2));
    QVERIFY(slider->value() > 50);
    QTRY_VERIFY_WITH_TIMEOUT(shownResults.count() == 1, 30000);
    QTest::qWait(ParamsController::SETTLE_DELAY_MS + 100);
    QCOMPARE(session->comparisonsStarted(), 2);
    const QString shown = child<QLabel>(w, "labelSensitivityValue")->text();
    QCOMPARE(QString::asprintf("%.2f", 1.0 - session->lastComparisonSettings().similarityThreshold), shown);
    QCOMPARE(QString::asprintf("%.2f", session->shownResult().sensitivity), shown);
}

void MainWindowTest::summaryAndLegendDescribeTheResult() {
    MainWindow w;
    openPair(w, refPath, queryPath);
    if (QTest::currentTestFailed()) return;
    // Two matches of about 125 frames each in 400 reference and 450 query frames.
    const QString summary = child<QLabel>(w, "lblSummary")->text();
    QVERIFY2(summary.startsWith(QString::fromUtf8("Shodné úseky: 2 · pokrývají ")), qPrintable(summary));
    QCOMPARE(MainWindow::summaryText({}, 400, 450),
             QString::fromUtf8("Shodné úseky: 0 · pokrývají 0 % kontrolního videa a 0 % analyzovaného videa"));
    TimelineItem match;
    match.kind = TimelineItem::MATCH;
    match.refEnd = 99;
    match.queryStart = 50;
    match.queryEnd = 99;
    QCOMPARE(MainWindow::summaryText({match, match}, 400, 0),
             QString::fromUtf8("Shodné úseky: 2 · pokrývají 50 % kontrolního videa a -- % analyzovaného videa"));

    // Every colour of the bars appears in the legend.
    QStringList legendColours;
    for (const TimelineLegend::Entry& entry : child<TimelineLegend>(w, "timelineLegend")->entries())
        legendColours << entry.colour.name();
    for (const QColor& colour : {QColor(155, 211, 97), QColor(243, 190, 83), QColor(224, 76, 146), QColor(237, 146, 68)})
        QVERIFY2(legendColours.contains(colour.name()), qPrintable(colour.name()));
}

void MainWindowTest::analysesAndResultAreSaved() {
    MainWindow w;
    QAction* saveResult = w.findChild<QAction*>("actionSaveResult");
    QAction* saveRef = w.findChild<QAction*>("actionSaveRefAnalysis");
    QAction* saveQuery = w.findChild<QAction*>("actionSaveQueryAnalysis");
    QVERIFY(saveResult && saveRef && saveQuery);
    for (QAction* action : {saveResult, saveRef, saveQuery}) QVERIFY(!action->isEnabled());
    QString error;
    QVERIFY(!w.session()->exportAnalysis(CursorModel::REF, QString::fromStdString(dir->file("nothing.yml")), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!w.session()->exportResult(QString::fromStdString(dir->file("nothing.json")), &error));

    openPair(w, refPath, queryPath);
    if (QTest::currentTestFailed()) return;
    for (QAction* action : {saveResult, saveRef, saveQuery}) QVERIFY(action->isEnabled());

    // Each side's analysis as a document that reads back the same.
    for (const bool reference : {true, false}) {
        const OpenedVideoPtr item = reference ? w.session()->shownReference() : w.session()->shownQuery();
        for (const char* suffix : {".yml", ".xml"}) {
            const QString path = QString::fromStdString(dir->file(std::string(reference ? "ref" : "query") + suffix));
            QVERIFY2(w.session()->exportAnalysis(reference ? CursorModel::REF : CursorModel::QUERY, path, &error), qPrintable(error));
            const VideoSequenceData read(path.toStdString());
            QCOMPARE(read.getKeyFrames().size(), item->getSequenceData()->getKeyFrames().size());
            QCOMPARE(read.getMeta().length, item->getSequenceData()->getMeta().length);
            QCOMPARE(read.getMeta().fps, item->getSequenceData()->getMeta().fps);
        }
    }
    error.clear();
    QVERIFY(!w.session()->exportAnalysis(CursorModel::REF, QString::fromStdString(dir->file("no-such-folder/ref.yml")), &error));
    QCOMPARE(error, QString::fromUtf8("Datový dokument se nepodařilo zapsat: soubor nebo složka neexistuje."));

    // The result reads byte for byte as the command line's compare of the same analyses (the
    // documents saved above), but for the names of the videos.
    const QString refDocument = QString::fromStdString(dir->file("ref.yml"));
    const QString queryDocument = QString::fromStdString(dir->file("query.yml"));
    for (const char* format : {"json", "csv"}) {
        const QString path = QString::fromStdString(dir->file(std::string("result.") + format));
        QVERIFY2(w.session()->exportResult(path, &error), qPrintable(error));
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QProcess cli;
        cli.start(QStringLiteral(TESSALY_CLI_PATH),
                  {"compare", refDocument, queryDocument, "--format", format, "--items", "--quiet"});
        QVERIFY(cli.waitForFinished(120000));
        QCOMPARE(cli.exitCode(), 0);
        QString expected = QString::fromUtf8(cli.readAllStandardOutput());
        expected.replace(refDocument, refPath).replace(queryDocument, queryPath);
        QCOMPARE(QString::fromUtf8(saved.readAll()), expected);
    }
    error.clear();
    QVERIFY(!w.session()->exportResult(QString::fromStdString(dir->file("no-such-folder/result.json")), &error));
    QCOMPARE(error, QString::fromUtf8("Výsledek porovnání se nepodařilo zapsat: soubor nebo složka neexistuje."));
    // A folder in the way of the file: the writer names it.
    QVERIFY(QDir().mkpath(QString::fromStdString(dir->file("taken.json"))));
    QVERIFY(!w.session()->exportResult(QString::fromStdString(dir->file("taken.json")), &error));
    QCOMPARE(error, QString::fromUtf8("Výsledek porovnání se nepodařilo zapsat do %1: je to složka.")
                        .arg(QString::fromStdString(dir->file("taken.json"))));
}

// A query file deleted while it plays: playback stops and its selector shows the error page with
// the reason and "Opakovat", which opens it again once the file is back.
void MainWindowTest::videoThatDisappearsWhileShownGetsTheErrorPage() {
    const QString vanishing = QString::fromStdString(dir->file("vanishing.avi"));
    QVERIFY(QFile::copy(queryPath, vanishing));
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    openPair(w, refPath, vanishing);
    if (QTest::currentTestFailed()) return;
    ComparisonSession* session = w.session();
    VideoSelector* querySelector = selector(w, "selectorQry");
    QWidget* errorPage = child<QWidget>(*querySelector, "frmError");
    QVERIFY(errorPage->isHidden());

    QTest::keyClick(&w, Qt::Key_Space);
    QTRY_VERIFY(session->isPlaying());
    QVERIFY(QFile::remove(vanishing));
    QTRY_VERIFY(!errorPage->isHidden());
    QTRY_VERIFY(!session->isPlaying());
    QTRY_COMPARE(controls(w, "controlsMain")->state(), VideoControls::STOPPED);
    QLabel* reason = child<QLabel>(*querySelector, "lblErrorReason");
    QVERIFY(!reason->isHidden());
    QVERIFY2(reason->text().startsWith(QString::fromUtf8("Soubor s videem zmizel")), qPrintable(reason->text()));
    QPushButton* retry = child<QPushButton>(*querySelector, "btnReload");
    QCOMPARE(retry->text(), QString("Opakovat"));
    QVERIFY(retry->isEnabled());
    QVERIFY(!querySelector->currentItemData());
    // The reference carries on.
    const int refShown = shownFrame(player(w, "playerRef"));
    press(w, "controlsRef", ReviewCommand::StepForward);
    QCOMPARE(shownFrame(player(w, "playerRef")), refShown + 1);

    QVERIFY(QFile::copy(queryPath, vanishing));
    retry->click();
    QTRY_VERIFY_WITH_TIMEOUT(querySelector->currentItemData(), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(session->shownQuery() == querySelector->currentItemData(), 60000);
    QVERIFY(errorPage->isHidden());
}

// Closing the window while a comparison, a playback and an analysis run stops them all and
// leaves no thread behind (the sanitizer builds check the rest).
void MainWindowTest::closingStopsComparisonPlaybackAndAnalyses() {
    auto bigRef = itemData(refPath, syntheticData(7200, 25.0, 11));
    auto bigQuery = itemData(queryPath, syntheticData(7200, 25.0, 12));
    QPointer<ComparisonSession> session;
    QPointer<PlaybackThread> playback;
    QElapsedTimer clock;
    {
        MainWindow w;
        openPair(w, refPath, queryPath);
        if (QTest::currentTestFailed()) return;
        press(w, "controlsMain", ReviewCommand::Play);
        QTRY_VERIFY(w.session()->playbackThread()->isRunning());
        w.session()->compare(bigRef, bigQuery);
        QTRY_VERIFY(!overlayOf(w)->isHidden());
        selector(w, "selectorRef")->importFile(otherQueryPath);
        session = w.session();
        playback = w.session()->playbackThread();
        QVERIFY(session->isComparing() || selector(w, "selectorRef")->runningAnalyses() > 0);
        clock.start();
    }
    QVERIFY(!session);
    QVERIFY(!playback);
    qInfo("closing took %lld ms", clock.elapsed());
}

namespace {

// Whether the process holds the file open, from its descriptors in /proc.
bool isOpenIn(qint64 pid, const QString& path) {
    const QDir descriptors(QString("/proc/%1/fd").arg(pid));
    for (const QFileInfo& fd : descriptors.entryInfoList(QDir::Files | QDir::System))
        if (fd.symLinkTarget() == path) return true;
    return false;
}

}  // namespace

void MainWindowTest::terminationSignalEndsTheApplicationPromptly_data() {
    QTest::addColumn<int>("waitMs");
    QTest::newRow("while the videos are analysed") << 0;
    QTest::newRow("with the result shown") << 4000;
}

// The application as a person starts it, ended by SIGTERM in each state: it closes its window,
// stops its threads and exits with 0 well within the few seconds a session manager waits.
void MainWindowTest::terminationSignalEndsTheApplicationPromptly() {
    QFETCH(int, waitMs);
    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    app.setProcessEnvironment(environment);
    app.start(QStringLiteral(TESSALY_GUI_PATH), {refPath, queryPath});
    QVERIFY(app.waitForStarted(10000));
    // Loading the libraries may take a while on a busy machine; a signal before main() has
    // nothing to do with the application. It is up once it has the reference open.
    QTRY_VERIFY_WITH_TIMEOUT(isOpenIn(app.processId(), refPath), 20000);
    QTest::qWait(waitMs);
    QCOMPARE(app.state(), QProcess::Running);
    QElapsedTimer clock;
    clock.start();
    app.terminate();
    QVERIFY2(app.waitForFinished(5000), "the application did not end within 5 s of SIGTERM");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    qInfo("ended %lld ms after SIGTERM", clock.elapsed());
}

// `tessaly --help` on a machine without any display: the help, and nothing asked of a window system.
void MainWindowTest::helpNeedsNoDisplay() {
    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) environment.remove(name);
    app.setProcessEnvironment(environment);
    app.start(QStringLiteral(TESSALY_GUI_PATH), {QStringLiteral("--help")});
    QVERIFY(app.waitForFinished(20000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    const QString help = QString::fromLocal8Bit(app.readAllStandardOutput());
    QVERIFY2(help.contains(QStringLiteral("Compares two videos")) && help.contains(QStringLiteral("QUERY")),
             qPrintable(help + QString::fromLocal8Bit(app.readAllStandardError())));
}

// ---- Matching methods ----

namespace {

QComboBox* methodCombo(MainWindow& w) { return child<QComboBox>(w, "comboMethod"); }

// Frame numbers of every segment, to tell two results apart.
std::vector<int> segmentFrames(const Segments& segments) {
    std::vector<int> frames;
    for (const auto& segment : segments)
        frames.insert(frames.end(), {segment->getStartRef(), segment->getEndRef(), segment->getStartQuery(),
                                     segment->getEndQuery()});
    return frames;
}

QMessageBox* visibleErrorBox(MainWindow& w) {
    QMessageBox* box = w.findChild<QMessageBox*>("comparisonErrorBox");
    return box && box->isVisible() ? box : nullptr;
}

}  // namespace

void MainWindowTest::chooseMethod(MainWindow& w, ComparisonMethod method) {
    QComboBox* combo = methodCombo(w);
    QVERIFY(combo);
    combo->setCurrentIndex(method == ComparisonMethod::Robust ? 1 : 0);
}

// Each video analysed by each method and saved as a document, through the core as the command
// line does it.
void MainWindowTest::writeDocuments() {
    if (!documents.empty()) return;
    documents["copy video"] = copyPath;
    for (const auto& [name, path] : {std::pair<std::string, QString>{"master", masterPath}, {"copy", copyPath}})
        for (const ComparisonMethod method : {ComparisonMethod::Classic, ComparisonMethod::Robust}) {
            const std::string key = name + " " + tessaly::comparisonMethodName(method);
            const std::string file = dir->file(name + "-" + tessaly::comparisonMethodName(method) + ".yml");
            tessaly::dataSourceForMethod(method, tessaly::FrameDescriptor::COLHIST)->getData(path.toStdString())->save(file);
            documents[key] = QString::fromStdString(file);
        }
}

// The robust method compares the robust analyses, made once per video on the worker; its result
// sits beside the classic one, so switching back and forth compares nothing again, while a new
// sensitivity throws both away.
void MainWindowTest::robustMethodComparesAnalysesOnceAndCachesBesideTheClassic() {
    MainWindow w;
    QCOMPARE(methodCombo(w)->currentIndex(), 0);
    openPair(w, masterPath, copyPath);
    if (QTest::currentTestFailed()) return;
    ComparisonSession* session = w.session();
    const OpenedVideoPtr master = session->shownReference();
    const OpenedVideoPtr copy = session->shownQuery();
    QCOMPARE(session->lastComparisonSettings().method, ComparisonMethod::Classic);
    QVERIFY(!master->robustDataIfAnalysed() && !copy->robustDataIfAnalysed());
    const std::vector<int> classic = segmentFrames(w.session()->shownResult().segments);
    const QString classicSummary = child<QLabel>(w, "lblSummary")->text();
    QVERIFY(!classicSummary.contains("jistota"));
    QSignalSpy shown(session, &ComparisonSession::resultShown);

    chooseMethod(w, ComparisonMethod::Robust);
    QCOMPARE(session->comparisonsStarted(), 2);
    QCOMPARE(session->lastComparisonSettings().method, ComparisonMethod::Robust);
    QTRY_VERIFY_WITH_TIMEOUT(shown.count() == 1, 60000);
    QCOMPARE(session->shownMethod(), ComparisonMethod::Robust);
    QVERIFY(!visibleErrorBox(w));
    // The overlay said that the videos were being analysed.
    QCOMPARE(overlayOf(w)->text(), QString::fromUtf8("Analyzuji videa pro robustní metodu..."));
    const cv::Ptr<VideoSequenceData> masterHashes = master->robustDataIfAnalysed();
    QVERIFY(masterHashes && copy->robustDataIfAnalysed());
    QCOMPARE(masterHashes->getKeyFrames().getType(), int(tessaly::FrameDescriptor::ROBUSTHASH));
    // Sampled by time, so the frame numbers of the 30 fps copy step by 6, the master's by 5.
    QCOMPARE(masterHashes->getKeyFrames()[1]->getFrameNumber(), 5);
    QCOMPARE(copy->robustDataIfAnalysed()->getKeyFrames()[1]->getFrameNumber(), 6);
    // The hashes span the frames the entry reports, as the classic analysis does.
    QCOMPARE(masterHashes->getMeta().length, master->getSequenceData()->getMeta().length);

    QCOMPARE(session->keptResults(ComparisonMethod::Robust), 1);
    QCOMPARE(session->keptResults(ComparisonMethod::Classic), 1);
    QVERIFY(session->keptResult(ComparisonMethod::Robust, master.get(), copy.get()));
    const ComparisonSession::Result robust = *session->keptResult(ComparisonMethod::Robust, master.get(), copy.get());
    QCOMPARE(robust.segments.size(), size_t(1));
    QCOMPARE(robust.confidences.size(), robust.segments.size());
    QVERIFY(robust.confidences[0] > 0.0 && robust.confidences[0] <= 1.0);
    QVERIFY(segmentFrames(robust.segments) != classic);
    // Saved now, an analysis is the one the robust method compared.
    for (const char* suffix : {".yml", ".xml"}) {
        QString error;
        const std::string saved = dir->file(std::string("master-hashes") + suffix);
        QVERIFY2(w.session()->exportAnalysis(CursorModel::REF, QString::fromStdString(saved), &error), qPrintable(error));
        const tessaly::KeyFrames read = VideoSequenceData(saved).getKeyFrames();
        QCOMPARE(read.getType(), int(tessaly::FrameDescriptor::ROBUSTHASH));
        QCOMPARE(read.getSamplingRate(), masterHashes->getKeyFrames().getSamplingRate());
        QCOMPARE(read.size(), masterHashes->getKeyFrames().size());
    }
    QCOMPARE(segmentFrames(w.session()->shownResult().segments), segmentFrames(robust.segments));
    QVERIFY2(child<QLabel>(w, "lblSummary")->text().contains("jistota"),
             qPrintable(child<QLabel>(w, "lblSummary")->text()));

    // Back and forth: both results come from the cache, no worker runs, nothing is analysed.
    for (const ComparisonMethod method : {ComparisonMethod::Classic, ComparisonMethod::Robust, ComparisonMethod::Classic}) {
        chooseMethod(w, method);
        QCOMPARE(session->comparisonsStarted(), 2);
        QVERIFY(overlayOf(w)->isHidden());
        QCOMPARE(segmentFrames(w.session()->shownResult().segments),
                 method == ComparisonMethod::Robust ? segmentFrames(robust.segments) : classic);
    }
    QCOMPARE(child<QLabel>(w, "lblSummary")->text(), classicSummary);
    QCOMPARE(master->robustDataIfAnalysed(), masterHashes);

    // A new sensitivity empties both caches and compares the chosen method only.
    chooseMethod(w, ComparisonMethod::Robust);
    child<QSlider>(w, "horizontalSlider")->setValue(60);
    QTRY_VERIFY(session->lastComparisonSettings().sensitivity == 0.6);
    QCOMPARE(session->comparisonsStarted(), 3);
    QCOMPARE(session->keptResults(ComparisonMethod::Classic), 0);
    QCOMPARE(session->lastComparisonSettings().method, ComparisonMethod::Robust);
    QTRY_COMPARE_WITH_TIMEOUT(session->keptResults(ComparisonMethod::Robust), 1, 60000);
    QCOMPARE(master->robustDataIfAnalysed(), masterHashes);
    // Nothing was walked again, so the overlay said only that it compared.
    QCOMPARE(overlayOf(w)->text(), QString::fromUtf8("Porovnávám videa..."));
}

// Inside the matched stretch of a 25 fps master and its 30 fps copy, the linked cursors put
// both players on the same moment of the footage, wherever the stretch is entered and after
// linked steps: the cursors map by the relative place in the item, which follows the rate.
void MainWindowTest::linkedPlayersShowCorrespondingMomentsAcrossFrameRates() {
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    chooseMethod(w, ComparisonMethod::Robust);
    openPair(w, masterPath, copyPath);
    if (QTest::currentTestFailed()) return;
    ComparisonSession* v = w.session();
    int match = -1;
    for (int i = 0; i < static_cast<int>(v->items().size()); ++i)
        if (v->items()[i].kind == TimelineItem::MATCH) match = i;
    QVERIFY(match >= 0);
    const TimelineItem& item = v->items()[match];
    // About 5 s on each side: 125 master frames, 150 copy frames.
    QVERIFY2(std::abs((item.refEnd - item.refStart) - 125) <= 8, qPrintable(QString::number(item.refEnd - item.refStart)));
    QVERIFY2(std::abs((item.queryEnd - item.queryStart) - 150) <= 8, qPrintable(QString::number(item.queryEnd - item.queryStart)));

    CvVideoPlayer* masterPlayer = player(w, "playerRef");
    CvVideoPlayer* copyPlayer = player(w, "playerQry");
    auto expectCorrespondence = [&](const QString& where) {
        const double masterSeconds = masterPlayer->currentFrame() / 25.0;
        const double copySeconds = copyPlayer->currentFrame() / 30.0;
        // Half a sample interval (0.1 s) of uncertainty at the stretch's ends, a frame of rounding.
        QVERIFY2(std::abs(masterSeconds - (copySeconds + RATE_PAIR_SHIFT)) <= 0.15,
                 qPrintable(QString("%1: master frame %2, copy frame %3")
                                .arg(where)
                                .arg(masterPlayer->currentFrame())
                                .arg(copyPlayer->currentFrame())));
    };
    for (const double fraction : {0.05, 0.3, 0.5, 0.77, 0.95}) {
        clickTimeline(timeline(w, "timelineRef"), barPosition(v->items(), match, fraction));
        QCOMPARE(v->cursors().itemIndex(CursorModel::REF), match);
        expectCorrespondence(QString("master timeline at %1").arg(fraction));
        clickTimeline(timeline(w, "timelineQry"), barPosition(v->items(), match, fraction));
        QCOMPARE(v->cursors().itemIndex(CursorModel::QUERY), match);
        expectCorrespondence(QString("copy timeline at %1").arg(fraction));
    }
    clickTimeline(timeline(w, "timelineRef"), barPosition(v->items(), match, 0.2));
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(&w, i % 2 ? Qt::Key_Right : Qt::Key_Up);
        expectCorrespondence(QString("after step %1").arg(i));
    }
}

void MainWindowTest::documentOfTheOtherKindShowsTheErrorBox_data() {
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("named");
    QTest::newRow("robust documents, classic method")
        << "master robust" << "copy robust" << QString("classic") << QString::fromUtf8("Klasická metoda tyto dokumenty neporovná");
    QTest::newRow("robust reference, classic query, classic method")
        << "master robust" << "copy classic" << QString("classic") << QString::fromUtf8("Klasická metoda tyto dokumenty neporovná");
    QTest::newRow("classic documents, robust method")
        << "master classic" << "copy classic" << QString("robust") << QString::fromUtf8("Robustní metoda porovnává jen");
    QTest::newRow("classic reference, robust query, robust method")
        << "master classic" << "copy robust" << QString("robust") << QString::fromUtf8("Robustní metoda porovnává jen");
    QTest::newRow("classic reference, video query, robust method")
        << "master classic" << "copy video" << QString("robust") << QString::fromUtf8("Robustní metoda porovnává jen");
    QTest::newRow("robust documents, robust method") << "master robust" << "copy robust"
                                                     << QString("robust") << "";
    QTest::newRow("robust reference, video query, robust method")
        << "master robust" << "copy video" << QString("robust") << "";
}

// Documents hold the kind they were saved with; the method that cannot read it says which kinds
// it found, in the window's error box, and the window carries on.
void MainWindowTest::documentOfTheOtherKindShowsTheErrorBox() {
    QFETCH(QString, reference);
    QFETCH(QString, query);
    QFETCH(QString, method);
    QFETCH(QString, named);
    writeDocuments();
    MainWindow w;
    chooseMethod(w, ComparisonMethod::named(method.toStdString()));
    VideoSelector* refSelector = selector(w, "selectorRef");
    VideoSelector* querySelector = selector(w, "selectorQry");
    refSelector->importFile(documents.at(reference.toStdString()));
    querySelector->importFile(documents.at(query.toStdString()));
    QTRY_VERIFY_WITH_TIMEOUT(refSelector->currentItemData() && querySelector->currentItemData(), 30000);
    QTRY_VERIFY(w.session()->comparisonsStarted() > 0);
    QTRY_VERIFY_WITH_TIMEOUT(!w.session()->isComparing(), 30000);
    // A document has no pictures: its player stays empty rather than trying to decode it.
    QVERIFY(player(w, "playerRef")->fileName().isEmpty());
    QCOMPARE(player(w, "playerQry")->fileName().isEmpty(), query != "copy video");
    QTRY_VERIFY(overlayOf(w)->isHidden());
    if (named.isEmpty()) {
        QTRY_VERIFY(w.session()->hasResult());
        QVERIFY(!visibleErrorBox(w));
        QCOMPARE(w.session()->shownResult().segments.size(), size_t(1));
        return;
    }
    QMessageBox* box = nullptr;
    QTRY_VERIFY((box = visibleErrorBox(w)));
    QCOMPARE(box->text(), QString("Videa se nepodařilo porovnat."));
    const QString reason = box->informativeText();
    QVERIFY2(reason.startsWith(named), qPrintable(reason));
    const bool refRobust = reference.endsWith("robust"), queryRobust = query.endsWith("robust");
    // In Czech, with what each document holds.
    const QString robustKind = QString::fromUtf8("robustní otisk"), classicKind = QString::fromUtf8("barevný histogram");
    QVERIFY2(reason.contains(QString::fromUtf8("kontrolní video obsahuje ") + (refRobust ? robustKind : classicKind)),
             qPrintable(reason));
    QVERIFY2(reason.contains(QString::fromUtf8("analyzované video ") + (queryRobust ? robustKind : classicKind)),
             qPrintable(reason));
    QVERIFY(!w.session()->hasResult());
    QCOMPARE(w.session()->keptResults(ComparisonMethod::named(method.toStdString())), 0);
    // The video beside a document of the wrong kind was not walked for nothing.
    QVERIFY(!querySelector->currentItemData()->robustDataIfAnalysed() || queryRobust);

    // Saving an analysis saves what the chosen method compares, which a classic document lacks.
    QString error;
    const bool saved = w.session()->exportAnalysis(CursorModel::REF, QString::fromStdString(dir->file("resaved.yml")), &error);
    if (ComparisonMethod::named(method.toStdString()) == ComparisonMethod::Robust && !refRobust) {
        QVERIFY(!saved);
        QCOMPARE(error, QString::fromUtf8("Analýza videa pro robustní metodu ještě není hotová."));
    } else {
        QVERIFY2(saved, qPrintable(error));
        QCOMPARE(VideoSequenceData(dir->file("resaved.yml")).getKeyFrames().getType(),
                 int(refRobust ? tessaly::FrameDescriptor::ROBUSTHASH : tessaly::FrameDescriptor::COLHIST));
    }
}

// Saved with the robust method, the result reads as the command line's robust compare of the
// same documents, confidences and speeds included, in JSON and in CSV.
void MainWindowTest::robustResultIsSavedWithItsConfidences() {
    writeDocuments();
    MainWindow w;
    chooseMethod(w, ComparisonMethod::Robust);
    openPair(w, documents.at("master robust"), documents.at("copy robust"));
    if (QTest::currentTestFailed()) return;
    QString error;
    for (const QString format : {"json", "csv"}) {
        const QString path = QString::fromStdString(dir->file("robust-result.")) + format;
        QVERIFY2(w.session()->exportResult(path, &error), qPrintable(error));
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(saved.readAll());
        const int segments = static_cast<int>(w.session()->shownResult().segments.size());
        if (format == "json") {
            QCOMPARE(text.count("\"confidence\""), segments);
            QCOMPARE(text.count("\"speed\""), segments);
        } else {  // the segments' table ends with the speed, the items' table with the confidence
            QCOMPARE(text.count(",confidence,speed\n"), 1);
            QCOMPARE(text.count(",confidence\n"), 1);
        }
        QProcess cli;
        cli.start(QStringLiteral(TESSALY_CLI_PATH),
                  {"compare", documents.at("master robust"), documents.at("copy robust"), "--method", "robust",
                   "--format", format, "--items", "--quiet"});
        QVERIFY(cli.waitForFinished(120000));
        QCOMPARE(cli.exitCode(), 0);
        QCOMPARE(text, QString::fromUtf8(cli.readAllStandardOutput()));
    }
}

void MainWindowTest::confidencesReadAsOneNumberOrARange_data() {
    QTest::addColumn<std::vector<double>>("confidences");
    QTest::addColumn<QString>("text");
    QTest::newRow("none: the classic method") << std::vector<double>{} << "";
    QTest::newRow("one") << std::vector<double>{0.8} << " · jistota 0,80";
    QTest::newRow("several, unordered") << std::vector<double>{0.9712, 0.64, 0.81} << " · jistota 0,64 až 0,97";
    QTest::newRow("several, all alike") << std::vector<double>{0.751, 0.752} << " · jistota 0,75";
}

void MainWindowTest::confidencesReadAsOneNumberOrARange() {
    QFETCH(std::vector<double>, confidences);
    QFETCH(QString, text);
    QCOMPARE(MainWindow::confidenceText(confidences), text);
}

QTEST_MAIN(MainWindowTest)
#include "mainwindow_test.moc"
