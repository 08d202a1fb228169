#pragma once

#include "comparison/ComparisonPipeline.h"
#include "comparison/Segments.h"
#include "comparison/TimelineItems.h"

#include <QMainWindow>
#include <QMetaType>
#include <QPointer>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

class CvVideoPlayer;
class ParamsController;
class ProgressIndicator;
class VideoSelectorItemData;
class QMessageBox;

// The comparison settings the sensitivity row stands for (the defaults without a row).
tessaly::ComparisonSettings comparisonSettingsOf(const ParamsController* params);

// Compares two analysed videos on a thread of its own. A stop is cooperative: the comparer and
// the segments extractor look at the stop flag between rows and steps, so stopping takes
// milliseconds even on large matrices and never leaves a heap or a lock half-way.
class ComparisonWorkerThread : public QThread {
    Q_OBJECT
public:
    // Reads the slider once, here on the interface thread.
    explicit ComparisonWorkerThread(ParamsController* params);
    ~ComparisonWorkerThread() override;

    // Reads the slider, so only on the interface thread; the worker uses the overload below.
    static tessaly::Segments compareItems(VideoSelectorItemData* ref, VideoSelectorItemData* query,
                                          ParamsController* params);
    // The same with the parameters taken beforehand; gives up with a cv::Exception once `stop`
    // turns true (when given).
    static tessaly::Segments compareItems(VideoSelectorItemData* ref, VideoSelectorItemData* query,
                                          const tessaly::ComparisonSettings& settings,
                                          const std::atomic<bool>* stop = nullptr);
    // Everything the comparison found, after making whatever analysis the method needs and the
    // items lack. `watch` is told of each walk such an analysis makes (see VideoSelectorItemData).
    static tessaly::ComparisonResult compareFully(VideoSelectorItemData* ref, VideoSelectorItemData* query,
                                                  const tessaly::ComparisonSettings& settings,
                                                  const std::atomic<bool>* stop = nullptr,
                                                  const std::function<void(const cv::Ptr<tessaly::VideoSequence>&)>&
                                                      watch = {});

    // Starts run() with the inherited priority.
    void startComparison();
    // Asks a running comparison to give up and waits until the thread has ended. The result
    // is then meaningless.
    void stopAndWait();
    // Called by the receiver of comparisonFinished before it reads the result.
    void acceptResult();

    // Also stops an analysis the comparison is waiting for, between two of its frames.
    void requestStop();
    bool isStopRequested() const { return stopRequested.load(); }

    // After comparisonFinished: whether the comparison raised, and the core's message.
    bool hasFailed() const { return failed; }
    QString errorMessage() const { return error; }
    const tessaly::ComparisonSettings& settings() const { return comparisonSettings; }

    ParamsController* params;
    VideoSelectorItemData* refItem = nullptr;
    VideoSelectorItemData* queryItem = nullptr;
    VideoSelectorItemData* resultRef = nullptr;
    VideoSelectorItemData* resultQuery = nullptr;
    tessaly::Segments result;
    // The robust method's confidence in each segment of `result`; empty for the classic method.
    std::vector<double> confidences;

signals:
    void comparisonStarted(ComparisonWorkerThread* thread);
    // The comparison first walks a video for the analysis its method needs.
    void analysisStarted(ComparisonWorkerThread* thread);
    void comparisonFinished(ComparisonWorkerThread* thread);

protected:
    void run() override;

private:
    void watchWalk(const cv::Ptr<tessaly::VideoSequence>& sequence);

    tessaly::ComparisonSettings comparisonSettings;
    std::atomic<bool> stopRequested{false};
    std::mutex walkMutex;
    cv::Ptr<tessaly::VideoSequence> walking;  // guarded by walkMutex
    bool failed = false;
    QString error;
};

// The pair on screen: its timeline items and the two cursors (item index and frame offset inside
// the item, per side). Moving the reference cursor drags the query cursor to the same item and
// the same relative place while `linked` is set, and the other way round. A side stepping on
// its own counts every item, so each of its frames is reachable; linked steps pass over the
// items where the stepping side is the short side of a lopsided gap.
class ComparisonView {
public:
    ComparisonView(VideoSelectorItemData* refItem, VideoSelectorItemData* queryItem, tessaly::Segments segments);

    double refFraction() const;
    double queryFraction() const;

    void setRefOffset(int index, int offset);
    void setQueryOffset(int index, int offset);
    void setRefFraction(int index, double fraction);
    void setQueryFraction(int index, double fraction);
    void stepRef(int frames);
    void stepQuery(int frames);

    // Whether a side's cursor stands on the last frame of the last item, where playback ends.
    bool refAtEnd() const;
    bool queryAtEnd() const;

    VideoSelectorItemData* refItem;
    VideoSelectorItemData* queryItem;
    tessaly::Segments segments;
    std::vector<tessaly::TimelineItem> items;
    bool linked = true;
    int refIndex = 0;
    int queryIndex = 0;
    int refOffset = 0;
    int queryOffset = 0;

private:
    enum Side { REF, QUERY };

    static Side other(Side side) { return side == REF ? QUERY : REF; }
    static int lengthOf(const tessaly::TimelineItem& item, Side side);
    bool countsFor(const tessaly::TimelineItem& item, Side side) const;
    bool validIndex(int index) const { return index >= 0 && index < static_cast<int>(items.size()); }
    int& indexOf(Side side) { return side == REF ? refIndex : queryIndex; }
    int& offsetOf(Side side) { return side == REF ? refOffset : queryOffset; }
    int indexOf(Side side) const { return side == REF ? refIndex : queryIndex; }
    int offsetOf(Side side) const { return side == REF ? refOffset : queryOffset; }

    double fraction(Side side) const;
    void placeOwn(Side side, int index, int offset);
    void setFraction(Side side, int index, double fraction);
    void setOffset(Side side, int index, int offset);
    void step(Side side, int frames);
    bool atEnd(Side side) const;
};

// Paces playback by the clock: at most one frame request is outstanding at a time, and each
// request says how many frames the cursor must advance to be where the time says it should be.
// A window that cannot decode at the nominal rate thus skips frames instead of falling behind,
// and a stop never has a queue of requests to wade through. The thread only emits signals and
// waits; the window moves the cursors on its own thread.
class MainWindowPlayerThread : public QThread {
    Q_OBJECT
public:
    enum Mode { MODE_BOTH = 0, MODE_REF = 1, MODE_QUERY = 2 };
    // Written by the window at any time, read by the loop: atomic, so the flag that a request
    // carries is this type rather than a plain bool.
    using StopFlag = std::atomic<bool>;

    explicit MainWindowPlayerThread(QObject* parent = nullptr);
    ~MainWindowPlayerThread() override;

    // Milliseconds of one frame: 1000 / fps truncated; 0 for a rate of 0 (or one that makes no
    // sense), so that such a playback runs as fast as the window handles requests.
    static int intervalFor(double fps);
    // How many frames are due `elapsedMs` after the start at `fps`, counting the first frame,
    // which is due at once; 0 for a rate that makes no sense.
    static long long framesDueAt(double elapsedMs, double fps);

    // Requests the stop and waits until the thread has ended.
    void stopAndWait();
    // Called by the receiver of nextFrameRequested once it has handled or dropped the request;
    // the next request is only emitted after this.
    void requestHandled();

    int mode = MODE_BOTH;
    std::atomic<double> fps{25.0};
    StopFlag stopRequested{false};

signals:
    void playbackStarted(MainWindowPlayerThread* thread);
    void playbackStopped(MainWindowPlayerThread* thread);
    // `frames` is the number of frames to advance, 1 or more.
    void nextFrameRequested(MainWindowPlayerThread* thread, MainWindowPlayerThread::StopFlag* requestStop,
                            int frames);

protected:
    void run() override;

private:
    // Sleeps for the interval, waking early once a stop is requested (slow rates would otherwise
    // hold the window's destructor for as long as one frame lasts).
    void pause(int milliseconds) const;
    // Waits until the outstanding request has been handled or a stop is requested.
    void waitUntilHandled();

    std::mutex handledMutex;
    std::condition_variable handledChanged;
    bool requestOutstanding = false;  // guarded by handledMutex
};

Q_DECLARE_METATYPE(MainWindowPlayerThread::StopFlag*)

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    class Form;
    using ItemPair = std::pair<VideoSelectorItemData*, VideoSelectorItemData*>;
    // One comparison's outcome as the window keeps it.
    struct CachedResult {
        tessaly::Segments segments;
        // Per segment, for the robust method only.
        std::vector<double> confidences;
        // What the comparison ran at, for the saved reports.
        double sensitivity = tessaly::ComparisonSettings::DEFAULT_SENSITIVITY;
    };
    using ResultCache = std::map<ItemPair, CachedResult>;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Reports of the selectors, the comparison worker and the player thread. They are connected
    // explicitly (there are no children called "selector", "worker" or "player"), so they are
    // plain members: connecting slots by name would warn about them at every start.
    void on_selector_selectionChanged(VideoSelectorItemData* data);
    void on_worker_comparisonStarted(ComparisonWorkerThread* thread);
    void on_worker_analysisStarted(ComparisonWorkerThread* thread);
    void on_worker_comparisonFinished(ComparisonWorkerThread* thread);
    void on_player_playbackStarted(MainWindowPlayerThread* thread);
    void on_player_playbackStopped(MainWindowPlayerThread* thread);
    void on_player_nextFrameRequested(MainWindowPlayerThread* thread, MainWindowPlayerThread::StopFlag* requestStop,
                                      int frames = 1);

public slots:
    void on_timelineRef_cursorMoved(int segmentIdx, double positionSegment, double positionGlobal);
    void on_timelineQry_cursorMoved(int segmentIdx, double positionSegment, double positionGlobal);
    void on_timelineLocalRef_cursorMoved(int segmentIdx, double positionSegment, double positionGlobal);
    void on_timelineLocalQry_cursorMoved(int segmentIdx, double positionSegment, double positionGlobal);

    void on_controlsMain_play();
    void on_controlsMain_stop();
    void on_controlsMain_goToStart();
    void on_controlsMain_goToEnd();
    void on_controlsMain_goBackwards();
    void on_controlsMain_goBackwardsFast();
    void on_controlsMain_goForwards();
    void on_controlsMain_goForwardsFast();

    void on_controlsRef_play();
    void on_controlsRef_stop();
    void on_controlsRef_goToStart();
    void on_controlsRef_goToEnd();
    void on_controlsRef_goBackwards();
    void on_controlsRef_goBackwardsFast();
    void on_controlsRef_goForwards();
    void on_controlsRef_goForwardsFast();

    void on_controlsQry_play();
    void on_controlsQry_stop();
    void on_controlsQry_goToStart();
    void on_controlsQry_goToEnd();
    void on_controlsQry_goBackwards();
    void on_controlsQry_goBackwardsFast();
    void on_controlsQry_goForwards();
    void on_controlsQry_goForwardsFast();

    void on_paramsController_paramValueChanged();
    void on_paramsController_methodChanged();

    void on_actionSaveResult_triggered();
    void on_actionSaveRefAnalysis_triggered();
    void on_actionSaveQueryAnalysis_triggered();

    // Writes the result on screen in the format of the command line's `compare --format json|csv
    // --items`: CSV for a name ending in .csv, JSON otherwise. False, with the reason in `error`,
    // when there is no result or the file cannot be written.
    bool exportResult(const QString& path, QString* error = nullptr);
    // Writes the analysis of one side's current entry as a sequence data document (.yml or .xml):
    // the one the chosen method compares. False, with the reason in `error`, when that analysis
    // has not been made yet or the file cannot be written.
    bool exportAnalysis(bool reference, const QString& path, QString* error = nullptr);

    // "Shodné úseky: N · pokrývají …": the matched stretches and the share of each video they cover.
    static QString summaryText(const std::vector<tessaly::TimelineItem>& items, int refLength, int queryLength);
    // The summary with the robust method's confidences: " · jistota 0,82" for one segment,
    // " · jistota 0,64 až 0,97" for several; empty without any.
    static QString confidenceText(const std::vector<double>& confidences);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class MainWindowProbe;

    void startWorker(VideoSelectorItemData* ref, VideoSelectorItemData* query);
    // Shows the pair's result for the chosen method from the cache, or compares it.
    void showOrCompare(VideoSelectorItemData* ref, VideoSelectorItemData* query);
    tessaly::ComparisonMethod chosenMethod() const;
    void showResult(VideoSelectorItemData* ref, VideoSelectorItemData* query);
    void showResult(VideoSelectorItemData* ref, VideoSelectorItemData* query, tessaly::ComparisonMethod method);
    void updateView();

    // Stops the current worker unless its result has already been delivered, and keeps the
    // object until its last signal arrives, so no queued signal ever carries a freed address.
    // Its result then never reaches the cache or the screen.
    void abandonWorker();
    // Frees a current worker whose result has been delivered.
    void releaseWorker();
    bool isRetired(ComparisonWorkerThread* thread) const;
    void showComparisonError(const QString& message);
    void placeOverlay();

    bool hasItems() const;
    template <typename Move>
    void moveCursors(bool linked, Move move);
    void startPlayback(int mode, double fps);
    void requestPlaybackStop();
    bool isPlaying() const;
    void showPlayerFrames();
    void showFirstFrames();
    void openInPlayer(CvVideoPlayer* videoPlayer, VideoSelectorItemData* item);
    void showPositions();
    QSize firstSize() const;
    QString legendText() const;
    void updateActions();
    void saveAnalysisOf(bool reference);
    QString askForFile(const QString& caption, const QString& filters);
    void reportSaveError(const QString& message);
    void showSideFrame(CvVideoPlayer* videoPlayer, int frame);

    Form* ui;
    ComparisonView* view;
    ProgressIndicator* progress;
    MainWindowPlayerThread* player;
    ComparisonWorkerThread* worker;
    // Whether the current worker's comparisonFinished has reached the window.
    bool workerDelivered = false;
    // Stopped workers whose comparisonFinished is still queued.
    std::vector<ComparisonWorkerThread*> retiredWorkers;
    // Per method, the results at the slider's sensitivity: a new sensitivity empties them all,
    // another method keeps them, so that choosing a method again shows its result at once.
    std::map<tessaly::ComparisonMethod, ResultCache> resultCache;
    // The method of the result on screen.
    tessaly::ComparisonMethod shownMethod = tessaly::ComparisonMethod::Classic;
    QPointer<QMessageBox> errorBox;
};
