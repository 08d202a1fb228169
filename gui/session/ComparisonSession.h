#pragma once

#include "comparison/ComparisonPipeline.h"
#include "comparison/Segments.h"
#include "AlonePlayback.h"
#include "CursorModel.h"
#include "OpenedVideo.h"
#include "PlaybackThread.h"
#include "ReviewCommand.h"

#include <QObject>
#include <QString>

#include <map>
#include <utility>
#include <vector>

class ComparisonWorkerThread;

// One comparison of two videos as the window shows it, without any widget: the pair chosen,
// the comparisons that run for it, the results kept per method, the result on screen with its
// two cursors, the playback that moves them (or plays a video shown alone, before any result),
// and the files the result and the analyses are saved to. Everything it does is reported by
// signals; the window only draws what they say and passes the person's wishes on.
class ComparisonSession : public QObject {
    Q_OBJECT
public:
    enum PlaybackMode { PLAY_BOTH = 0, PLAY_REF = 1, PLAY_QUERY = 2 };
    using Side = CursorModel::Side;

    // One comparison's outcome as the session keeps it: all the method found, as the core gives
    // it (segments; with the robust method each one's confidence and speed), so that the saved
    // reports carry whatever the command line's carry.
    struct Result : tessaly::ComparisonResult {
        // What the comparison ran at, for the saved reports.
        double sensitivity = tessaly::ComparisonSettings::DEFAULT_SENSITIVITY;
    };

    explicit ComparisonSession(QObject* parent = nullptr);
    ~ComparisonSession() override;

    // ---- What to compare, and how ----

    // The settings the next comparison runs at. A changed sensitivity goes through
    // changeSensitivity, a changed method through changeMethod.
    void setSettings(const tessaly::ComparisonSettings& settings);
    const tessaly::ComparisonSettings& settings() const { return current; }
    // The videos chosen on the two sides (either may be null). With both, the pair's result is
    // shown from the cache at once, or the pair is compared. A video playing alone stops.
    void selectPair(OpenedVideoPtr ref, OpenedVideoPtr query);
    // Compares the pair now, whatever the cache holds, and makes it the chosen pair.
    void compare(OpenedVideoPtr ref, OpenedVideoPtr query);
    // Keeps a result found elsewhere (a saved comparison) as the pair's result for the chosen
    // method, stops a comparison that runs, and shows it; the pair becomes the chosen one.
    void adoptResult(OpenedVideoPtr ref, OpenedVideoPtr query, Result result);
    // Shows the chosen pair's result for the method, from the cache or by comparing it.
    void changeMethod(tessaly::ComparisonMethod method);
    // A new sensitivity makes every kept result stale: they are dropped and, once a result has
    // been shown, the chosen pair is compared again.
    void changeSensitivity(const tessaly::ComparisonSettings& settings);

    const OpenedVideoPtr& chosenReference() const { return pairRef; }
    const OpenedVideoPtr& chosenQuery() const { return pairQuery; }
    const OpenedVideoPtr& chosen(Side side) const { return side == CursorModel::REF ? pairRef : pairQuery; }

    // ---- Comparisons and the kept results ----

    // A comparison is running whose result will be shown.
    bool isComparing() const;
    // Stops the running comparison; the result on screen, if any, stays. comparisonEnded and
    // comparisonCancelled follow.
    void cancelComparison();
    // How far the running comparison's analyses have come, 0-100; -1 while none runs.
    int analysisPercent() const;
    // The settings of the last comparison started, running or not.
    const tessaly::ComparisonSettings& lastComparisonSettings() const { return lastStarted; }
    // How many comparisons have been started since the session began.
    int comparisonsStarted() const { return startedCount; }
    // Stopped comparisons whose last report is still on its way.
    int stoppedComparisonsWindingDown() const { return static_cast<int>(retiredWorkers.size()); }
    int keptResults(tessaly::ComparisonMethod method) const;
    // The kept result of a pair for a method; null when there is none.
    const Result* keptResult(tessaly::ComparisonMethod method, const OpenedVideo* ref,
                             const OpenedVideo* query) const;

    // ---- The result on screen ----

    bool hasResult() const { return shownRef != nullptr; }
    const OpenedVideoPtr& shownReference() const { return shownRef; }
    const OpenedVideoPtr& shownQuery() const { return shownQry; }
    tessaly::ComparisonMethod shownMethod() const { return shownMethodValue; }
    const Result& shownResult() const { return shown; }
    const std::vector<tessaly::TimelineItem>& items() const { return cursorModel.items(); }
    const CursorModel& cursors() const { return cursorModel; }

    // ---- Moving the cursors (each reports cursorsMoved) ----

    void step(Side side, int frames, bool linked);
    void placeAt(Side side, int index, double position, bool linked);
    void toItemStart(Side side, bool linked);
    void toItemEnd(Side side, bool linked);
    void toFirstFrame(Side side, bool linked);
    void toLastFrame(Side side, bool linked);
    // Without a result, moves the side's video shown alone.
    void toFrame(Side side, int frame, bool linked);
    void toFrames(int refFrame, int queryFrame);

    // ---- The commands of the control rows and the keys ----

    // A step, a jump or play/stop (PlayPause: stops whatever plays, else plays `side`, or both
    // videos for a linked command). Over a result the cursors move, linked or not; without one,
    // the side's video shown alone is browsed. Other commands do nothing.
    void perform(Side side, ReviewCommand command, bool linked);
    // The side the main row and the window's keys move: the reference, unless only the query is
    // there to browse.
    Side mainSide() const;
    // A side's row has something to move: a result, or its own video shown alone.
    bool canMove(Side side) const;

    // ---- Videos shown alone, before any result ----

    // The display opened a side's video and found these frames and this rate; it shows the
    // first frame. aloneFrameChanged reports every frame it is to show after that.
    void videoShown(Side side, int frameCount, double fps);
    // The display could not open the side's video.
    void videoNotShown(Side side);
    const AlonePlayback& alonePlayback() const { return *alone; }

    // ---- Playback ----

    // Plays from the cursors at the frame rate of the videos played (the mean of both for both).
    // Without a result, plays the side's video shown alone (for both: the main side's).
    void play(PlaybackMode mode);
    // Asks the playback to stop; playbackStopped follows.
    void stopPlayback();
    bool isPlaying() const;
    PlaybackMode playbackMode() const { return mode; }
    PlaybackThread* playbackThread() const { return pacer; }
    // Moves the cursors for a request of the playback thread; true once the played side has
    // reached its last frame. A request that finds `stop` set moves nothing.
    bool advance(PlaybackMode playing, int frames);

    // A handler of the pacer's requests, public so that a test can hand it one.
    void handleFrameRequest(PlaybackThread* thread, PlaybackThread::StopFlag* stop, int frames);

    // ---- Saving ----

    // Writes the result on screen in the format of the command line's `compare --format json|csv
    // --items`: CSV for a name ending in .csv, JSON otherwise. False, with the Czech reason in
    // `error`, when there is no result or the file cannot be written.
    bool exportResult(const QString& path, QString* error = nullptr) const;
    // Writes the analysis of one side's chosen video as a sequence data document (.yml or .xml):
    // the one the chosen method compares. False, with the Czech reason in `error`, when that
    // analysis has not been made yet or the file cannot be written.
    bool exportAnalysis(Side side, const QString& path, QString* error = nullptr) const;

signals:
    void comparisonStarted();
    // The comparison first analyses a video for its method, which takes far longer.
    void analysisStarted();
    // The running comparison is over: finished, failed or abandoned.
    void comparisonEnded();
    void comparisonFailed(const QString& message);
    // The person stopped the running comparison.
    void comparisonCancelled();
    // Another result is on screen: the cursors at its start, or, after a change of method or
    // sensitivity, on the frames shown before.
    void resultShown();
    void cursorsMoved();
    // Also for a video shown alone (PLAY_REF or PLAY_QUERY).
    void playbackStarted(ComparisonSession::PlaybackMode mode);
    void playbackStopped();
    // The frame a side's video shown alone is to show now.
    void aloneFrameChanged(CursorModel::Side side, int frame);

private:
    // What identifies a video in the cache: its path and its analysis, held by the key so that
    // no other analysis can take its address while the key lives.
    struct VideoKey {
        QString path;
        cv::Ptr<tessaly::VideoSequenceData> data;
        bool operator<(const VideoKey& other) const;
    };
    using PairKey = std::pair<VideoKey, VideoKey>;
    using ResultCache = std::map<PairKey, Result>;
    static VideoKey keyOf(const OpenedVideo* item);
    static PairKey keyOf(const OpenedVideo* ref, const OpenedVideo* query);
    static int framesOnScreen(const OpenedVideo* item, int analysedLength);
    void commandOverResult(Side side, ReviewCommand command, bool linked);

    void showOrCompare();
    bool isComparingChosenPair() const;
    void startComparison(const OpenedVideoPtr& ref, const OpenedVideoPtr& query);
    void show(const OpenedVideoPtr& ref, const OpenedVideoPtr& query, tessaly::ComparisonMethod method);
    // Stops the current worker unless its result has already been delivered, and keeps the
    // object until its last signal arrives, so no queued signal ever carries a freed address.
    void abandonWorker();
    void releaseWorker();
    bool isRetired(ComparisonWorkerThread* thread) const;
    template <typename Move>
    void moveCursors(Move move);

    void onWorkerStarted(ComparisonWorkerThread* thread);
    void onWorkerAnalysing(ComparisonWorkerThread* thread);
    void onWorkerFinished(ComparisonWorkerThread* thread);
    void onPlaybackStarted();
    void onPlaybackStopped();

    tessaly::ComparisonSettings current;
    tessaly::ComparisonSettings lastStarted;
    OpenedVideoPtr pairRef;
    OpenedVideoPtr pairQuery;

    ComparisonWorkerThread* worker = nullptr;
    // Whether the current worker's comparisonFinished has arrived.
    bool workerDelivered = false;
    std::vector<ComparisonWorkerThread*> retiredWorkers;
    int startedCount = 0;
    // Per method, the results at the current sensitivity.
    std::map<tessaly::ComparisonMethod, ResultCache> cache;

    OpenedVideoPtr shownRef;
    OpenedVideoPtr shownQry;
    tessaly::ComparisonMethod shownMethodValue = tessaly::ComparisonMethod::Classic;
    // Set by a change of method or sensitivity, until another pair is chosen: the next result
    // of the pair on screen opens on the frames shown, not at its start.
    bool keepPlace = false;
    Result shown;
    CursorModel cursorModel;

    PlaybackThread* pacer;
    PlaybackMode mode = PLAY_BOTH;
    // Loops started whose playbackStopped has not arrived yet.
    int runsUnfinished = 0;
    AlonePlayback* alone;
};

Q_DECLARE_METATYPE(ComparisonSession::PlaybackMode)
