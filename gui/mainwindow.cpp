#include "mainwindow.h"

#include "cvvideoplayer.h"
#include "savenames.h"
#include "paramscontroller.h"
#include "progressindicator.h"
#include "similaritytimeline.h"
#include "ui_mainwindow.h"
#include "videocontrols.h"
#include "videoselector.h"

#include "report/ComparisonReport.h"


#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>
#include <QSettings>
#include <QKeyEvent>
#include <QLocale>
#include <QMessageBox>
#include <QResizeEvent>
#include <QSaveFile>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <sstream>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

using tessaly::Segments;
using tessaly::TimelineItem;

class MainWindow::Form : public Ui::MainWindow {};

// The selection traces follow each step of a selection change; they are for tracking down
// hangs and stay silent unless QT_LOGGING_RULES enables "tessaly.window.debug".
Q_LOGGING_CATEGORY(windowTrace, "tessaly.window", QtInfoMsg)

namespace {

// Qt passes queued signals, thread starts and thread ends through futexes inside its own
// (uninstrumented) libraries, where ThreadSanitizer cannot see them. These marks state the
// ordering those hand-overs give; in other builds they cost nothing.
#if defined(__SANITIZE_THREAD__)
void handOver(const void* token) { __tsan_release(const_cast<void*>(token)); }
void takeOver(const void* token) { __tsan_acquire(const_cast<void*>(token)); }
#else
void handOver(const void*) {}
void takeOver(const void*) {}
#endif

}  // namespace

// ---------------------------------------------------------------------------------------------
// Comparison worker

// Read on the interface thread, so that the worker never touches a widget.
tessaly::ComparisonSettings comparisonSettingsOf(const ParamsController* params) {
    tessaly::ComparisonSettings settings;
    if (params) {
        settings.method = params->method();
        settings.sensitivity = params->sensitivity();
        settings.maxDeviation = params->maxDeviation();
        settings.similarityThreshold = params->similarityThreshold();
        settings.minLength = params->minLength();
    }
    return settings;
}

ComparisonWorkerThread::ComparisonWorkerThread(ParamsController* params)
    : QThread(nullptr), params(params), comparisonSettings(comparisonSettingsOf(params)) {}

ComparisonWorkerThread::~ComparisonWorkerThread() {
    stopAndWait();
    result.clear();
}

void ComparisonWorkerThread::startComparison() {
    handOver(this);
    start(QThread::InheritPriority);
}

void ComparisonWorkerThread::stopAndWait() {
    requestStop();
    wait();
    takeOver(this);
}

void ComparisonWorkerThread::acceptResult() { takeOver(this); }

void ComparisonWorkerThread::requestStop() {
    stopRequested.store(true);
    std::lock_guard<std::mutex> lock(walkMutex);
    if (walking) walking->requestStop();
}

// A stop that came before the walk began must reach it as well.
void ComparisonWorkerThread::watchWalk(const cv::Ptr<tessaly::VideoSequence>& sequence) {
    {
        std::lock_guard<std::mutex> lock(walkMutex);
        walking = sequence;
        if (walking && stopRequested.load()) walking->requestStop();
    }
    if (sequence) emit analysisStarted(this);
}

Segments ComparisonWorkerThread::compareItems(VideoSelectorItemData* ref, VideoSelectorItemData* query,
                                              ParamsController* params) {
    return compareItems(ref, query, comparisonSettingsOf(params));
}

Segments ComparisonWorkerThread::compareItems(VideoSelectorItemData* ref, VideoSelectorItemData* query,
                                              const tessaly::ComparisonSettings& settings,
                                              const std::atomic<bool>* stop) {
    return compareFully(ref, query, settings, stop).segments;
}

tessaly::ComparisonResult ComparisonWorkerThread::compareFully(
    VideoSelectorItemData* ref, VideoSelectorItemData* query, const tessaly::ComparisonSettings& settings,
    const std::atomic<bool>* stop, const std::function<void(const cv::Ptr<tessaly::VideoSequence>&)>& watch) {
    // A document of the other kind fails the comparison whatever the other side gives: the
    // pipeline names the mismatch at once, and no video is walked for nothing.
    if (!ref->canServe(settings.method) || !query->canServe(settings.method))
        return tessaly::compareSequences(ref->getSequenceData(), query->getSequenceData(), settings, stop);
    const cv::Ptr<tessaly::VideoSequenceData> refData = ref->sequenceDataFor(settings.method, watch);
    const cv::Ptr<tessaly::VideoSequenceData> queryData = query->sequenceDataFor(settings.method, watch);
    return tessaly::compareSequences(refData, queryData, settings, stop);
}

void ComparisonWorkerThread::run() {
    takeOver(this);
    resultRef = refItem;
    resultQuery = queryItem;
    result = Segments();
    confidences.clear();
    emit comparisonStarted(this);
    if (refItem && queryItem) {
        // Nothing may escape the thread: a failure is kept for the window to report.
        try {
            tessaly::ComparisonResult found =
                compareFully(refItem, queryItem, comparisonSettings, &stopRequested,
                             [this](const cv::Ptr<tessaly::VideoSequence>& sequence) { watchWalk(sequence); });
            result = std::move(found.segments);
            confidences = std::move(found.confidences);
        } catch (const cv::Exception& e) {
            failed = true;
            error = QString::fromStdString(e.err.empty() ? std::string(e.what()) : e.err);
        } catch (const std::exception& e) {
            failed = true;
            error = QString::fromLocal8Bit(e.what());
        } catch (...) {
            failed = true;
            error = QStringLiteral("Unknown error.");
        }
        if (failed) {
            result = Segments();
            confidences.clear();
        }
    }
    handOver(this);  // the result, for the receiver of comparisonFinished
    emit comparisonFinished(this);
    // Queueing the signal read this object on this thread; whoever deletes it must see that.
    handOver(this);
}

// ---------------------------------------------------------------------------------------------
// Comparison view and its cursors

ComparisonView::ComparisonView(VideoSelectorItemData* refItem, VideoSelectorItemData* queryItem, Segments segments)
    : refItem(refItem), queryItem(queryItem), segments(segments),
      items(SimilarityTimeline::buildItems(segments)) {}

int ComparisonView::lengthOf(const TimelineItem& item, Side side) {
    return side == REF ? item.refEnd - item.refStart : item.queryEnd - item.queryStart;
}

// A side stepping on its own walks every frame it has, so that even the short side of a lopsided
// gap is reachable. Linked stepping still passes over the gaps where the reference is the short
// side: the query would otherwise race through its long stretch a few reference frames at a time.
bool ComparisonView::countsFor(const TimelineItem& item, Side side) const {
    if (!linked) return true;
    return item.kind != (side == REF ? TimelineItem::GAP_QUERY : TimelineItem::GAP_REF);
}

double ComparisonView::fraction(Side side) const {
    const int index = indexOf(side);
    if (!validIndex(index)) return 0.0;
    const int length = lengthOf(items[index], side);
    return length == 0 ? 0.0 : static_cast<double>(offsetOf(side)) / length;
}

double ComparisonView::refFraction() const { return fraction(REF); }
double ComparisonView::queryFraction() const { return fraction(QUERY); }

// An offset outside its item (a click left of a timeline reports a negative fraction) is held
// at the item's borders: the cursor always stands on a frame of its item.
void ComparisonView::placeOwn(Side side, int index, int offset) {
    indexOf(side) = index;
    offsetOf(side) = std::clamp(offset, 0, std::max(0, lengthOf(items[index], side)));
}

void ComparisonView::setFraction(Side side, int index, double x) {
    if (!validIndex(index)) return;
    placeOwn(side, index, static_cast<int>(std::ceil(lengthOf(items[index], side) * x)));
    if (linked) placeOwn(other(side), index, static_cast<int>(std::ceil(lengthOf(items[index], other(side)) * x)));
}

void ComparisonView::setOffset(Side side, int index, int offset) {
    if (!validIndex(index)) return;
    placeOwn(side, index, offset);
    if (linked) {
        const double x = fraction(side);
        placeOwn(other(side), index, static_cast<int>(std::ceil(lengthOf(items[index], other(side)) * x)));
    }
}

void ComparisonView::setRefOffset(int index, int offset) { setOffset(REF, index, offset); }
void ComparisonView::setQueryOffset(int index, int offset) { setOffset(QUERY, index, offset); }
void ComparisonView::setRefFraction(int index, double x) { setFraction(REF, index, x); }
void ComparisonView::setQueryFraction(int index, double x) { setFraction(QUERY, index, x); }

// Walks item by item in the direction of travel; items the side does not count are skipped,
// and crossing from one item into the next costs no frame. Running off the list parks the
// cursor at the very start or end without moving the other side.
void ComparisonView::step(Side side, int frames) {
    if (frames == 0 || items.empty()) return;
    const bool forwards = frames > 0;
    const int count = static_cast<int>(items.size());
    int remaining = std::abs(frames);
    int i = indexOf(side);
    int off = offsetOf(side);
    while (remaining > 0 && i >= 0 && i < count) {
        if (countsFor(items[i], side)) {
            const int length = lengthOf(items[i], side);
            const int available = forwards ? length - off : off;
            if (remaining <= available) {
                setOffset(side, i, forwards ? off + remaining : off - remaining);
                return;
            }
            remaining -= available;
        }
        if (forwards) {
            ++i;
            off = 0;
        } else {
            --i;
            if (i >= 0) off = lengthOf(items[i], side);
        }
    }
    const bool wasLinked = linked;
    linked = false;
    if (forwards)
        setFraction(side, count - 1, 1.0);
    else
        setFraction(side, 0, 0.0);
    linked = wasLinked;
}

void ComparisonView::stepRef(int frames) { step(REF, frames); }
void ComparisonView::stepQuery(int frames) { step(QUERY, frames); }

// The last frame of the last item. Comparing offsets rather than fractions also ends a playback
// whose last item has no length on this side (its fraction reads 0 for ever).
bool ComparisonView::atEnd(Side side) const {
    if (items.empty()) return true;
    const int last = static_cast<int>(items.size()) - 1;
    return indexOf(side) >= last && offsetOf(side) >= lengthOf(items[last], side);
}

bool ComparisonView::refAtEnd() const { return atEnd(REF); }
bool ComparisonView::queryAtEnd() const { return atEnd(QUERY); }

// ---------------------------------------------------------------------------------------------
// Player thread

MainWindowPlayerThread::MainWindowPlayerThread(QObject* parent) : QThread(parent) {
    qRegisterMetaType<MainWindowPlayerThread::StopFlag*>();
}

MainWindowPlayerThread::~MainWindowPlayerThread() { stopAndWait(); }

void MainWindowPlayerThread::stopAndWait() {
    stopRequested.store(true);
    wait();
    takeOver(this);
}

int MainWindowPlayerThread::intervalFor(double fps) {
    if (!(fps > 0.0) || !std::isfinite(fps)) return 0;
    const double milliseconds = 1000.0 / fps;
    return milliseconds >= 86400000.0 ? 86400000 : static_cast<int>(milliseconds);
}

long long MainWindowPlayerThread::framesDueAt(double elapsedMs, double fps) {
    if (!(fps > 0.0) || !std::isfinite(fps) || !(elapsedMs >= 0.0)) return 0;
    const double due = std::floor(elapsedMs * fps / 1000.0) + 1.0;
    return due >= 1e15 ? static_cast<long long>(1e15) : static_cast<long long>(due);
}

void MainWindowPlayerThread::pause(int milliseconds) const {
    constexpr int slice = 10;
    while (milliseconds > 0 && !stopRequested.load()) {
        const int nap = std::min(milliseconds, slice);
        QThread::msleep(static_cast<unsigned long>(nap));
        milliseconds -= nap;
    }
}

void MainWindowPlayerThread::requestHandled() {
    {
        std::lock_guard<std::mutex> lock(handledMutex);
        requestOutstanding = false;
    }
    handledChanged.notify_all();
}

void MainWindowPlayerThread::waitUntilHandled() {
    std::unique_lock<std::mutex> lock(handledMutex);
    // A stop set by the window's slots does not notify: look at it every few milliseconds.
    while (requestOutstanding && !stopRequested.load())
        handledChanged.wait_for(lock, std::chrono::milliseconds(5));
}

void MainWindowPlayerThread::run() {
    takeOver(this);
    {
        std::lock_guard<std::mutex> lock(handledMutex);
        requestOutstanding = false;
    }
    emit playbackStarted(this);
    QElapsedTimer clock;
    clock.start();
    double rate = fps.load();
    long long requested = 0;
    while (!stopRequested.load()) {
        // A new rate (a play slot during playback) starts a new schedule from here.
        if (fps.load() != rate) {
            rate = fps.load();
            clock.restart();
            requested = 0;
        }
        const long long due = framesDueAt(clock.nsecsElapsed() / 1e6, rate);
        if (due == 0) {
            // No usable rate: as fast as the window takes the frames.
            requested = 0;
        } else if (due <= requested) {
            const double nextAtMs = static_cast<double>(requested) * 1000.0 / rate;
            pause(std::max(1, static_cast<int>(std::ceil(nextAtMs - clock.nsecsElapsed() / 1e6))));
            continue;
        }
        const int frames = due == 0 ? 1 : static_cast<int>(std::min<long long>(due - requested, 1 << 30));
        requested = due;
        {
            std::lock_guard<std::mutex> lock(handledMutex);
            requestOutstanding = true;
        }
        emit nextFrameRequested(this, &stopRequested, frames);
        waitUntilHandled();
    }
    emit playbackStopped(this);
    // After the last emission: queueing a signal reads this object on this thread.
    handOver(this);
}

// ---------------------------------------------------------------------------------------------
// Main window

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui(new Form) {
    ui->setupUi(this);
    view = nullptr;
    worker = nullptr;

    ui->controlsMain->setEnabled(false);
    ui->controlsRef->setEnabled(false);
    ui->controlsQry->setEnabled(false);

    ui->timelineLocalRef->setHighlightCurrent(false);
    ui->timelineLocalQry->setHighlightCurrent(false);
    ui->timelineRef->setSide(SimilarityTimeline::REFERENCE);
    ui->timelineQry->setSide(SimilarityTimeline::QUERY);
    ui->timelineLocalRef->setSide(SimilarityTimeline::REFERENCE);
    ui->timelineLocalQry->setSide(SimilarityTimeline::QUERY);

    progress = new ProgressIndicator(ui->centralWidget);
    ui->selectorRef->setDialogCaption(QStringLiteral("Otevřít kontrolní video"));
    ui->selectorQry->setDialogCaption(QStringLiteral("Otevřít analyzované video"));
    progress->setText(QStringLiteral("Porovnávám videa..."));

    player = new MainWindowPlayerThread();

    connect(player, &MainWindowPlayerThread::playbackStarted, this, &MainWindow::on_player_playbackStarted);
    connect(player, &MainWindowPlayerThread::playbackStopped, this, &MainWindow::on_player_playbackStopped);
    connect(player, &MainWindowPlayerThread::nextFrameRequested, this, &MainWindow::on_player_nextFrameRequested);
    connect(ui->selectorRef, &VideoSelector::selectionChanged, this, &MainWindow::on_selector_selectionChanged);
    connect(ui->selectorQry, &VideoSelector::selectionChanged, this, &MainWindow::on_selector_selectionChanged);
    connect(ui->timelineRef, &SimilarityTimeline::segmentClicked, this, &MainWindow::on_timelineRef_cursorMoved);
    connect(ui->timelineQry, &SimilarityTimeline::segmentClicked, this, &MainWindow::on_timelineQry_cursorMoved);
    connect(ui->timelineLocalRef, &SimilarityTimeline::segmentClicked, this,
            &MainWindow::on_timelineLocalRef_cursorMoved);
    connect(ui->timelineLocalQry, &SimilarityTimeline::segmentClicked, this,
            &MainWindow::on_timelineLocalQry_cursorMoved);
    SimilarityTimeline::linkViews(ui->timelineRef, ui->timelineQry);
    // Keys given to a player (a click on its picture) act on its side as its buttons do.
    connect(ui->playerRef, &CvVideoPlayer::commandRequested, ui->controlsRef, &VideoControls::perform);
    connect(ui->playerQry, &CvVideoPlayer::commandRequested, ui->controlsQry, &VideoControls::perform);
    ui->timelineRef->setCaption(QStringLiteral("kontrolní video"));
    ui->timelineQry->setCaption(QStringLiteral("analyzované video"));
    // setupUi has already connected this pair by name. A unique connection makes the second one
    // a no-op, so every release of the slider reaches the slot exactly once.
    connect(ui->paramsController, SIGNAL(paramValueChanged()), this, SLOT(on_paramsController_paramValueChanged()),
            Qt::UniqueConnection);
    connect(ui->paramsController, SIGNAL(methodChanged()), this, SLOT(on_paramsController_methodChanged()),
            Qt::UniqueConnection);

    installEventFilter(this);
    resize(firstSize());
    updateActions();
    ui->lblLegend->setText(legendText());
    ui->lblLegend->setTextFormat(Qt::RichText);
    // Until a result fills the bars there are no colours to explain.
    ui->lblLegend->hide();

    ui->selectorRef->setFocusPolicy(Qt::NoFocus);
    ui->selectorQry->setFocusPolicy(Qt::NoFocus);
    ui->controlsRef->setFocusPolicy(Qt::NoFocus);
    ui->controlsQry->setFocusPolicy(Qt::NoFocus);
    ui->controlsMain->setFocusPolicy(Qt::NoFocus);
}

MainWindow::~MainWindow() {
    // The selectors wind their analyses down when the base class destroys them; by then the
    // form is gone, so nothing they report may reach this window any more.
    ui->selectorRef->disconnect(this);
    ui->selectorQry->disconnect(this);
    if (player) {
        player->stopAndWait();
        delete player;
        player = nullptr;
    }
    releaseWorker();
    for (ComparisonWorkerThread* retired : retiredWorkers) {
        retired->stopAndWait();
        delete retired;
    }
    retiredWorkers.clear();
    delete view;
    view = nullptr;
    delete ui;
    ui = nullptr;
    resultCache.clear();
}

// ---- Comparison life cycle ----

void MainWindow::on_selector_selectionChanged(VideoSelectorItemData* /*data*/) {
    qCDebug(windowTrace) << "MainWindow::on_selector_selectionChanged";
    qCDebug(windowTrace) << "1" << "\n";
    VideoSelectorItemData* ref = ui->selectorRef->currentItemData();
    qCDebug(windowTrace) << "2" << "\n";
    VideoSelectorItemData* query = ui->selectorQry->currentItemData();
    qCDebug(windowTrace) << "3" << "\n";
    if (ref && query) {
        qCDebug(windowTrace) << "4" << "\n";
        const ItemPair key(ref, query);
        qCDebug(windowTrace) << "5" << "\n";
        if (resultCache[chosenMethod()].count(key)) {
            qCDebug(windowTrace) << "6" << "\n";
            const bool running = worker && worker->isRunning();
            if (running) qCDebug(windowTrace) << "7" << "\n";
            abandonWorker();
            if (running) qCDebug(windowTrace) << "8" << "\n";
            qCDebug(windowTrace) << "9" << "\n";
            showResult(ref, query);
            qCDebug(windowTrace) << "10" << "\n";
        } else {
            qCDebug(windowTrace) << "11" << "\n";
            startWorker(ref, query);
            qCDebug(windowTrace) << "12" << "\n";
        }
    }
    qCDebug(windowTrace) << "13" << "\n";
    showFirstFrames();
    updateActions();
    setFocus(Qt::OtherFocusReason);
    qCDebug(windowTrace) << "14" << "\n";
}

// Each player shows its video as soon as the video is loaded, without waiting for the other.
void MainWindow::showFirstFrames() {
    const std::pair<CvVideoPlayer*, VideoSelectorItemData*> sides[] = {
        {ui->playerRef, ui->selectorRef->currentItemData()}, {ui->playerQry, ui->selectorQry->currentItemData()}};
    for (const auto& [videoPlayer, item] : sides)
        if (item && videoPlayer->fileName() != item->getPath()) openInPlayer(videoPlayer, item);
    showPositions();
}

void MainWindow::openInPlayer(CvVideoPlayer* videoPlayer, VideoSelectorItemData* item) {
    // A sequence data document holds no pictures.
    if (tessaly::isDataFileName(item->getPath().toStdString())) return;
    try {
        videoPlayer->openVideo(item->getPath());
        videoPlayer->setFrameCount(item->frameCountShown());
    } catch (const std::exception& e) {
        qWarning() << "Cannot show" << item->getPath() << ":" << e.what();
    } catch (...) {
        qWarning() << "Cannot show" << item->getPath();
    }
}

void MainWindow::showPositions() {
    ui->lblPositionRef->setText(ui->playerRef->positionText());
    ui->lblPositionQry->setText(ui->playerQry->positionText());
}

QSize MainWindow::firstSize() const {
    const QSize wanted(1280, 800);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize room = screen ? screen->availableGeometry().size() : wanted;
    return wanted.boundedTo(room).expandedTo(minimumSize());
}

QString MainWindow::legendText() const {
    auto swatch = [](const QColor& colour, const QString& text) {
        return QStringLiteral("<span style=\"color:%1\">&#9632;</span>&nbsp;%2").arg(colour.name(), text.toHtmlEscaped());
    };
    const QString gap = QStringLiteral("&nbsp;&nbsp;&nbsp;");
    return swatch(ui->timelineRef->colorFor(TimelineItem::MATCH), QStringLiteral("shoda nebo záběry navíc")) + gap +
           swatch(ui->timelineRef->colorFor(TimelineItem::GAP_QUERY), QStringLiteral("kontrolnímu videu chybí záběry")) +
           gap +
           swatch(ui->timelineQry->colorFor(TimelineItem::GAP_REF), QStringLiteral("analyzovanému videu chybí záběry")) +
           gap + swatch(ui->timelineRef->colorFor(TimelineItem::GAP_BOTH), QStringLiteral("rozdílné záběry v obou"));
}

QString MainWindow::summaryText(const std::vector<TimelineItem>& items, int refLength, int queryLength) {
    int matches = 0;
    long long refMatched = 0, queryMatched = 0;
    for (const TimelineItem& item : items) {
        if (item.kind != TimelineItem::MATCH) continue;
        ++matches;
        refMatched += item.refEnd - item.refStart + 1;
        queryMatched += item.queryEnd - item.queryStart + 1;
    }
    auto share = [](long long part, int whole) {
        return whole > 0 ? QString::number(std::min(100.0, 100.0 * part / whole), 'f', 0) + QStringLiteral(" %")
                         : QStringLiteral("-- %");
    };
    return QStringLiteral("Shodné úseky: %1 · pokrývají %2 kontrolního videa a %3 analyzovaného videa")
        .arg(matches)
        .arg(share(refMatched, refLength), share(queryMatched, queryLength));
}

QString MainWindow::confidenceText(const std::vector<double>& confidences) {
    if (confidences.empty()) return QString();
    const auto [lowest, highest] = std::minmax_element(confidences.begin(), confidences.end());
    const QLocale czech(QLocale::Czech, QLocale::CzechRepublic);
    if (*highest - *lowest < 0.005) return QStringLiteral(" · jistota %1").arg(czech.toString(*lowest, 'f', 2));
    return QStringLiteral(" · jistota %1 až %2").arg(czech.toString(*lowest, 'f', 2), czech.toString(*highest, 'f', 2));
}

void MainWindow::abandonWorker() {
    if (!worker || workerDelivered) return;
    worker->stopAndWait();
    retiredWorkers.push_back(worker);
    worker = nullptr;
}

void MainWindow::releaseWorker() {
    if (!worker) return;
    worker->stopAndWait();
    delete worker;
    worker = nullptr;
}

bool MainWindow::isRetired(ComparisonWorkerThread* thread) const {
    return std::find(retiredWorkers.begin(), retiredWorkers.end(), thread) != retiredWorkers.end();
}

void MainWindow::startWorker(VideoSelectorItemData* ref, VideoSelectorItemData* query) {
    qCDebug(windowTrace) << "MainWindow::startWorker";
    abandonWorker();
    releaseWorker();
    worker = new ComparisonWorkerThread(ui->paramsController);
    workerDelivered = false;
    connect(worker, &ComparisonWorkerThread::comparisonStarted, this, &MainWindow::on_worker_comparisonStarted);
    connect(worker, &ComparisonWorkerThread::analysisStarted, this, &MainWindow::on_worker_analysisStarted);
    connect(worker, &ComparisonWorkerThread::comparisonFinished, this, &MainWindow::on_worker_comparisonFinished);
    worker->refItem = ref;
    worker->queryItem = query;
    worker->startComparison();
}

void MainWindow::on_worker_comparisonStarted(ComparisonWorkerThread* thread) {
    // A stopped worker's start may still be queued; it must not raise the overlay again.
    if (thread != worker) return;
    // The window's first resize comes before its layouts have their geometry: place it again.
    placeOverlay();
    progress->setText(QStringLiteral("Porovnávám videa..."));
    progress->show();
}

// A walk takes far longer than the comparison after it; the overlay says why the wait is long.
void MainWindow::on_worker_analysisStarted(ComparisonWorkerThread* thread) {
    if (thread != worker) return;
    progress->setText(QStringLiteral("Analyzuji videa pro robustní metodu..."));
}

void MainWindow::on_worker_comparisonFinished(ComparisonWorkerThread* thread) {
    if (thread != worker) {
        // This was the last signal of a stopped worker: it can go now, its result with it.
        if (isRetired(thread)) {
            retiredWorkers.erase(std::find(retiredWorkers.begin(), retiredWorkers.end(), thread));
            thread->stopAndWait();
            delete thread;
        }
        return;
    }
    thread->acceptResult();
    workerDelivered = true;
    progress->hide();
    if (thread->hasFailed()) {
        showComparisonError(thread->errorMessage());
        return;
    }
    const ItemPair key(thread->resultRef, thread->resultQuery);
    const tessaly::ComparisonMethod method = thread->settings().method;
    resultCache[method][key] = {thread->result, thread->confidences, 1.0 - thread->settings().similarityThreshold};
    showResult(key.first, key.second, method);
}

void MainWindow::showComparisonError(const QString& message) {
    if (!errorBox) {
        errorBox = new QMessageBox(QMessageBox::Warning, windowTitle(), QString(), QMessageBox::Ok, this);
        errorBox->setObjectName(QStringLiteral("comparisonErrorBox"));
        errorBox->setAttribute(Qt::WA_DeleteOnClose);
        errorBox->setModal(false);
    }
    errorBox->setText(QStringLiteral("Videa se nepodařilo porovnat."));
    errorBox->setInformativeText(message);
    errorBox->show();
}

void MainWindow::showResult(VideoSelectorItemData* ref, VideoSelectorItemData* query) {
    showResult(ref, query, chosenMethod());
}

void MainWindow::showResult(VideoSelectorItemData* ref, VideoSelectorItemData* query,
                            tessaly::ComparisonMethod method) {
    const ResultCache& cache = resultCache[method];
    const auto cached = cache.find(ItemPair(ref, query));
    if (cached == cache.end()) return;

    ComparisonView* previous = view;
    try {
        view = new ComparisonView(ref, query, cached->second.segments);
    } catch (const std::exception& e) {
        view = previous;
        showComparisonError(QString::fromLocal8Bit(e.what()));
        return;
    } catch (...) {
        view = previous;
        showComparisonError(QStringLiteral("Neznámá chyba."));
        return;
    }
    delete previous;
    shownMethod = method;

    const double refFps = ref->getSequenceData()->getMeta().fps;
    const double queryFps = query->getSequenceData()->getMeta().fps;
    ui->lblLegend->show();
    ui->lblSummary->setText(summaryText(view->items, ref->getSequenceData()->getMeta().length,
                                        query->getSequenceData()->getMeta().length) +
                            confidenceText(cached->second.confidences));
    if (!view->items.empty()) {
        for (SimilarityTimeline* timeline :
             {ui->timelineRef, ui->timelineQry, ui->timelineLocalRef, ui->timelineLocalQry}) {
            timeline->setItems(view->items);
            timeline->setFrameRates(refFps, queryFps);
            timeline->setCursorPosition(0.0);
        }
        const std::pair<CvVideoPlayer*, VideoSelectorItemData*> players[] = {{ui->playerRef, ref},
                                                                             {ui->playerQry, query}};
        // A player that already shows this video keeps its decoder and its cached frames.
        for (const auto& [videoPlayer, item] : players)
            if (videoPlayer->fileName() != item->getPath()) openInPlayer(videoPlayer, item);
        showPlayerFrames();
    }
    ui->controlsMain->setEnabled(true);
    ui->controlsRef->setEnabled(true);
    ui->controlsQry->setEnabled(true);
    progress->hide();
    updateActions();
}

void MainWindow::on_paramsController_paramValueChanged() {
    if (!view) return;
    progress->hide();
    // A comparison still running uses the old sensitivity; its result must not reach the
    // emptied cache.
    abandonWorker();
    resultCache.clear();
    VideoSelectorItemData* ref = ui->selectorRef->currentItemData();
    VideoSelectorItemData* query = ui->selectorQry->currentItemData();
    if (ref && query) startWorker(ref, query);
    setFocus(Qt::OtherFocusReason);
}

// Also before the first result: a comparison running for the other method would otherwise put
// that method's result on screen beside this choice.
void MainWindow::on_paramsController_methodChanged() {
    VideoSelectorItemData* ref = ui->selectorRef->currentItemData();
    VideoSelectorItemData* query = ui->selectorQry->currentItemData();
    if (ref && query) showOrCompare(ref, query);
    setFocus(Qt::OtherFocusReason);
}

void MainWindow::showOrCompare(VideoSelectorItemData* ref, VideoSelectorItemData* query) {
    if (resultCache[chosenMethod()].count(ItemPair(ref, query))) {
        abandonWorker();
        progress->hide();
        showResult(ref, query);
    } else {
        startWorker(ref, query);
    }
}

tessaly::ComparisonMethod MainWindow::chosenMethod() const { return ui->paramsController->method(); }

// ---- Showing the cursors ----

bool MainWindow::hasItems() const { return view && !view->items.empty(); }

void MainWindow::updateView() {
    if (!hasItems()) return;
    ui->timelineRef->setCursor(view->refIndex, view->refFraction());
    ui->timelineQry->setCursor(view->queryIndex, view->queryFraction());
    ui->timelineLocalRef->setCursor(view->refIndex, view->refFraction());
    ui->timelineLocalQry->setCursor(view->queryIndex, view->queryFraction());
    showPlayerFrames();
}

// Every item holds at least one frame of each side, so each player follows its own cursor
// everywhere; a player left on a stale frame would show footage the cursor is not on. The frame
// is the item's start plus the cursor's offset: going through the fraction and back rounds some
// offsets up to the next frame (15 / 29 * 29 is a little over 15), and the frame in between was
// then never shown.
void MainWindow::showPlayerFrames() {
    showSideFrame(ui->playerRef, view->items[view->refIndex].refStart + view->refOffset);
    showSideFrame(ui->playerQry, view->items[view->queryIndex].queryStart + view->queryOffset);
    showPositions();
}

void MainWindow::showSideFrame(CvVideoPlayer* videoPlayer, int frame) {
    // A decoder failure leaves the last picture on screen; it must not leave the slot.
    try {
        videoPlayer->showFrame(frame);
    } catch (const std::exception& e) {
        qWarning() << "Cannot show a frame:" << e.what();
    } catch (...) {
        qWarning() << "Cannot show a frame.";
    }
}

template <typename Move>
void MainWindow::moveCursors(bool linked, Move move) {
    if (!hasItems()) return;
    view->linked = linked;
    try {
        move(*view);
        updateView();
    } catch (...) {
        // Nothing that goes wrong while moving may take the window down; the cursors stay
        // where the move left them.
        qWarning() << "A cursor move failed.";
    }
}

// ---- Timelines ----

void MainWindow::on_timelineRef_cursorMoved(int segmentIdx, double positionSegment, double) {
    moveCursors(true, [&](ComparisonView& v) { v.setRefFraction(segmentIdx, positionSegment); });
}

void MainWindow::on_timelineQry_cursorMoved(int segmentIdx, double positionSegment, double) {
    moveCursors(true, [&](ComparisonView& v) { v.setQueryFraction(segmentIdx, positionSegment); });
}

void MainWindow::on_timelineLocalRef_cursorMoved(int segmentIdx, double positionSegment, double) {
    moveCursors(false, [&](ComparisonView& v) { v.setRefFraction(segmentIdx, positionSegment); });
}

void MainWindow::on_timelineLocalQry_cursorMoved(int segmentIdx, double positionSegment, double) {
    moveCursors(false, [&](ComparisonView& v) { v.setQueryFraction(segmentIdx, positionSegment); });
}

// ---- Controls ----

void MainWindow::on_controlsMain_goToStart() {
    moveCursors(true, [](ComparisonView& v) { v.setRefFraction(v.refIndex, 0.0); });
}
void MainWindow::on_controlsMain_goToEnd() {
    moveCursors(true, [](ComparisonView& v) { v.setRefFraction(v.refIndex, 1.0); });
}
void MainWindow::on_controlsMain_goBackwards() {
    moveCursors(true, [](ComparisonView& v) { v.stepRef(-1); });
}
void MainWindow::on_controlsMain_goBackwardsFast() {
    moveCursors(true, [](ComparisonView& v) { v.stepRef(-10); });
}
void MainWindow::on_controlsMain_goForwards() {
    moveCursors(true, [](ComparisonView& v) { v.stepRef(1); });
}
void MainWindow::on_controlsMain_goForwardsFast() {
    moveCursors(true, [](ComparisonView& v) { v.stepRef(10); });
}

void MainWindow::on_controlsRef_goToStart() {
    moveCursors(false, [](ComparisonView& v) { v.setRefFraction(v.refIndex, 0.0); });
}
void MainWindow::on_controlsRef_goToEnd() {
    moveCursors(false, [](ComparisonView& v) { v.setRefFraction(v.refIndex, 1.0); });
}
void MainWindow::on_controlsRef_goBackwards() {
    moveCursors(false, [](ComparisonView& v) { v.stepRef(-1); });
}
void MainWindow::on_controlsRef_goBackwardsFast() {
    moveCursors(false, [](ComparisonView& v) { v.stepRef(-10); });
}
void MainWindow::on_controlsRef_goForwards() {
    moveCursors(false, [](ComparisonView& v) { v.stepRef(1); });
}
void MainWindow::on_controlsRef_goForwardsFast() {
    moveCursors(false, [](ComparisonView& v) { v.stepRef(10); });
}

void MainWindow::on_controlsQry_goToStart() {
    moveCursors(false, [](ComparisonView& v) { v.setQueryFraction(v.queryIndex, 0.0); });
}
void MainWindow::on_controlsQry_goToEnd() {
    moveCursors(false, [](ComparisonView& v) { v.setQueryFraction(v.queryIndex, 1.0); });
}
void MainWindow::on_controlsQry_goBackwards() {
    moveCursors(false, [](ComparisonView& v) { v.stepQuery(-1); });
}
void MainWindow::on_controlsQry_goBackwardsFast() {
    moveCursors(false, [](ComparisonView& v) { v.stepQuery(-10); });
}
void MainWindow::on_controlsQry_goForwards() {
    moveCursors(false, [](ComparisonView& v) { v.stepQuery(1); });
}
void MainWindow::on_controlsQry_goForwardsFast() {
    moveCursors(false, [](ComparisonView& v) { v.stepQuery(10); });
}

// ---- Playback ----

void MainWindow::startPlayback(int mode, double fps) {
    player->mode = mode;
    player->fps.store(fps);
    player->stopRequested.store(false);
    handOver(player);
    player->start(QThread::InheritPriority);
}

bool MainWindow::isPlaying() const {
    if (player->isRunning()) return true;
    for (const VideoControls* row : {ui->controlsMain, ui->controlsRef, ui->controlsQry})
        if (row->state() == VideoControls::PLAYING) return true;
    return false;
}

void MainWindow::requestPlaybackStop() {
    if (view) player->stopRequested.store(true);
}

void MainWindow::on_controlsMain_play() {
    if (!hasItems()) return;
    const double refFps = view->refItem->getSequenceData()->getMeta().fps;
    const double queryFps = view->queryItem->getSequenceData()->getMeta().fps;
    startPlayback(MainWindowPlayerThread::MODE_BOTH, (refFps + queryFps) * 0.5);
}

void MainWindow::on_controlsRef_play() {
    if (!hasItems()) return;
    startPlayback(MainWindowPlayerThread::MODE_REF, view->refItem->getSequenceData()->getMeta().fps);
}

void MainWindow::on_controlsQry_play() {
    if (!hasItems()) return;
    startPlayback(MainWindowPlayerThread::MODE_QUERY, view->queryItem->getSequenceData()->getMeta().fps);
}

void MainWindow::on_controlsMain_stop() { requestPlaybackStop(); }
void MainWindow::on_controlsRef_stop() { requestPlaybackStop(); }
void MainWindow::on_controlsQry_stop() { requestPlaybackStop(); }

void MainWindow::on_player_nextFrameRequested(MainWindowPlayerThread* thread,
                                              MainWindowPlayerThread::StopFlag* requestStop, int frames) {
    // However the slot ends, the thread may pace the next request.
    struct Handled {
        MainWindowPlayerThread* thread;
        ~Handled() { thread->requestHandled(); }
    } handled{thread};
    // A stop takes effect at once: a request that arrives after it moves nothing.
    if (requestStop->load()) return;
    if (!hasItems()) {
        requestStop->store(true);
        return;
    }
    const int step = std::max(1, frames);
    bool atEnd = false;
    try {
        switch (thread->mode) {
        case MainWindowPlayerThread::MODE_BOTH:
        case MainWindowPlayerThread::MODE_REF:
            view->linked = thread->mode == MainWindowPlayerThread::MODE_BOTH;
            view->stepRef(step);
            updateView();
            atEnd = view->refAtEnd();
            break;
        case MainWindowPlayerThread::MODE_QUERY:
            view->linked = false;
            view->stepQuery(step);
            updateView();
            atEnd = view->queryAtEnd();
            break;
        default:
            atEnd = true;
        }
    } catch (...) {
        qWarning() << "Playback stopped by an error.";
        atEnd = true;
    }
    if (atEnd) requestStop->store(true);
}

void MainWindow::on_player_playbackStarted(MainWindowPlayerThread* thread) {
    VideoControls* playing = ui->controlsMain;
    if (thread->mode == MainWindowPlayerThread::MODE_REF) playing = ui->controlsRef;
    if (thread->mode == MainWindowPlayerThread::MODE_QUERY) playing = ui->controlsQry;
    for (VideoControls* row : {ui->controlsMain, ui->controlsRef, ui->controlsQry}) row->setEnabled(row == playing);
    playing->setState(VideoControls::PLAYING);
}

void MainWindow::on_player_playbackStopped(MainWindowPlayerThread*) {
    for (VideoControls* row : {ui->controlsMain, ui->controlsRef, ui->controlsQry}) row->setEnabled(true);
    for (VideoControls* row : {ui->controlsMain, ui->controlsRef, ui->controlsQry}) row->setState(VideoControls::STOPPED);
}

// ---- Keyboard and geometry ----

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    Q_UNUSED(watched);
    if (event->type() != QEvent::KeyRelease) return false;
    switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Space:
        // Whatever plays, Space stops it; only when nothing plays does it start both videos.
        if (isPlaying())
            requestPlaybackStop();
        else
            on_controlsMain_play();
        break;
    case Qt::Key_Left: on_controlsMain_goBackwards(); break;
    case Qt::Key_Right: on_controlsMain_goForwards(); break;
    case Qt::Key_Down: on_controlsMain_goBackwardsFast(); break;
    case Qt::Key_Up: on_controlsMain_goForwardsFast(); break;
    case Qt::Key_PageUp: on_controlsMain_goToEnd(); break;
    case Qt::Key_PageDown: on_controlsMain_goToStart(); break;
    default: break;
    }
    return true;
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    placeOverlay();
    event->accept();
}

// Over the slider, the main timelines and controls and both player columns, not the selectors.
void MainWindow::placeOverlay() {
    const QRect selectors = ui->layoutSelectors->geometry();
    const QRect timelines = ui->layoutTimelines->geometry();
    const QRect players = ui->layoutPlayers->geometry();
    progress->move(selectors.left(), timelines.top());
    progress->resize(players.width(), players.bottom() + 1 - timelines.top());
}

// ---- Saving ----

void MainWindow::updateActions() {
    ui->actionSaveResult->setEnabled(view != nullptr);
    ui->actionSaveRefAnalysis->setEnabled(ui->selectorRef->currentItemData() != nullptr);
    ui->actionSaveQueryAnalysis->setEnabled(ui->selectorQry->currentItemData() != nullptr);
}

namespace {

const char* const EXPORT_FOLDER_KEY = "export/lastFolder";

bool fail(QString* error, const QString& message) {
    if (error) *error = message;
    return false;
}

}  // namespace

QString MainWindow::askForFile(const QString& caption, const QString& filters) {
    QSettings settings;
    QString chosen;
    const QString path = withChosenExtension(
        QFileDialog::getSaveFileName(this, caption, settings.value(EXPORT_FOLDER_KEY).toString(), filters, &chosen),
        chosen, filters);
    if (!path.isEmpty()) settings.setValue(EXPORT_FOLDER_KEY, QFileInfo(path).absolutePath());
    return path;
}

void MainWindow::reportSaveError(const QString& message) {
    QMessageBox::warning(this, windowTitle(), QStringLiteral("Soubor se nepodařilo uložit.\n\n%1").arg(message));
}

bool MainWindow::exportAnalysis(bool reference, const QString& path, QString* error) {
    VideoSelectorItemData* item =
        reference ? ui->selectorRef->currentItemData() : ui->selectorQry->currentItemData();
    if (!item) return fail(error, QStringLiteral("Video není načteno."));
    // The analysis the chosen method compares, so that the document can be compared with it
    // again, here or on the command line.
    const cv::Ptr<tessaly::VideoSequenceData> data = chosenMethod() == tessaly::ComparisonMethod::Robust
                                                         ? item->robustDataIfAnalysed()
                                                         : item->getSequenceData();
    if (!data) return fail(error, QStringLiteral("Analýza videa pro robustní metodu ještě není hotová."));
    try {
        data->save(QFile::encodeName(path).toStdString());
    } catch (const cv::Exception& e) {
        return fail(error, QString::fromStdString(e.err.empty() ? std::string(e.what()) : e.err));
    } catch (const std::exception& e) {
        return fail(error, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return fail(error, QStringLiteral("Neznámá chyba."));
    }
    return true;
}

void MainWindow::saveAnalysisOf(bool reference) {
    const QString path = askForFile(reference ? QStringLiteral("Uložit analýzu kontrolního videa")
                                              : QStringLiteral("Uložit analýzu analyzovaného videa"),
                                    QStringLiteral("Datové dokumenty (*.yml *.xml)"));
    if (path.isEmpty()) return;
    QString error;
    if (!exportAnalysis(reference, path, &error)) reportSaveError(error);
}

void MainWindow::on_actionSaveRefAnalysis_triggered() { saveAnalysisOf(true); }
void MainWindow::on_actionSaveQueryAnalysis_triggered() { saveAnalysisOf(false); }

void MainWindow::on_actionSaveResult_triggered() {
    const QString path = askForFile(QStringLiteral("Uložit výsledek porovnání"),
                                    QStringLiteral("JSON (*.json);;CSV (*.csv)"));
    if (path.isEmpty()) return;
    QString error;
    if (!exportResult(path, &error)) reportSaveError(error);
}

// The same writer as the command line's compare, so that a saved result reads exactly like the
// command's output for the pair.
bool MainWindow::exportResult(const QString& path, QString* error) {
    if (!view) return fail(error, QStringLiteral("Žádný výsledek porovnání."));
    const bool csv = path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
    const ResultCache& cache = resultCache[shownMethod];
    const auto cached = cache.find(ItemPair(view->refItem, view->queryItem));
    tessaly::ComparisonReport report;
    report.reference = {view->refItem->getPath().toStdString(), view->refItem->getSequenceData()->getMeta()};
    report.query = {view->queryItem->getPath().toStdString(), view->queryItem->getSequenceData()->getMeta()};
    report.sensitivity = cached != cache.end() ? cached->second.sensitivity : ui->paramsController->sensitivity();
    if (cached != cache.end()) report.confidences = cached->second.confidences;
    report.segments = view->segments;
    report.withItems = true;
    std::ostringstream text;
    try {
        report.items = tessaly::buildTimelineItems(view->segments);
        tessaly::writeComparisonReport(text, report, csv ? tessaly::ReportFormat::Csv : tessaly::ReportFormat::Json);
    } catch (const std::exception& e) {
        return fail(error, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return fail(error, QStringLiteral("Neznámá chyba."));
    }
    QSaveFile file(path);
    const std::string bytes = text.str();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), static_cast<qint64>(bytes.size())) < 0 ||
        !file.commit())
        return fail(error, file.errorString());
    return true;
}
