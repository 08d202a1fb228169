#pragma once

#include "comparison/ComparisonPipeline.h"
#include "comparison/Segments.h"
#include "session/CursorModel.h"
#include "session/PlaybackThread.h"

#include <QObject>
#include <QString>

#include <map>
#include <utility>
#include <vector>

class ComparisonWorkerThread;
class VideoSelectorItemData;

// One comparison of two videos as the window shows it, without any widget: the pair chosen,
// the comparisons that run for it, the results kept per method, the result on screen with its
// two cursors, and the playback that moves them. Everything it does is reported by signals;
// the window only draws what they say and passes the person's wishes on.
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
    // shown from the cache at once, or the pair is compared.
    void selectPair(VideoSelectorItemData* ref, VideoSelectorItemData* query);
    // Compares the pair now, whatever the cache holds, and makes it the chosen pair.
    void compare(VideoSelectorItemData* ref, VideoSelectorItemData* query);
    // Keeps a result found elsewhere (a saved comparison) as the pair's result for the chosen
    // method, stops a comparison that runs, and shows it; the pair becomes the chosen one.
    void adoptResult(VideoSelectorItemData* ref, VideoSelectorItemData* query, Result result);
    // Shows the chosen pair's result for the method, from the cache or by comparing it.
    void changeMethod(tessaly::ComparisonMethod method);
    // A new sensitivity makes every kept result stale: they are dropped and, once a result has
    // been shown, the chosen pair is compared again.
    void changeSensitivity(const tessaly::ComparisonSettings& settings);

    VideoSelectorItemData* chosenReference() const { return pairRef; }
    VideoSelectorItemData* chosenQuery() const { return pairQuery; }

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
    const Result* keptResult(tessaly::ComparisonMethod method, const VideoSelectorItemData* ref,
                             const VideoSelectorItemData* query) const;

    // ---- The result on screen ----

    bool hasResult() const { return shownRef != nullptr; }
    VideoSelectorItemData* shownReference() const { return shownRef; }
    VideoSelectorItemData* shownQuery() const { return shownQry; }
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
    void toFrame(Side side, int frame, bool linked);
    void toFrames(int refFrame, int queryFrame);

    // ---- Playback ----

    // Plays from the cursors at the frame rate of the videos played (the mean of both for both).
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
    void playbackStarted(ComparisonSession::PlaybackMode mode);
    void playbackStopped();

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
    static VideoKey keyOf(const VideoSelectorItemData* item);
    static PairKey keyOf(const VideoSelectorItemData* ref, const VideoSelectorItemData* query);
    static int framesOnScreen(const VideoSelectorItemData* item, int analysedLength);

    void showOrCompare();
    bool isComparingChosenPair() const;
    void startComparison(VideoSelectorItemData* ref, VideoSelectorItemData* query);
    void show(VideoSelectorItemData* ref, VideoSelectorItemData* query, tessaly::ComparisonMethod method);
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
    VideoSelectorItemData* pairRef = nullptr;
    VideoSelectorItemData* pairQuery = nullptr;

    ComparisonWorkerThread* worker = nullptr;
    // Whether the current worker's comparisonFinished has arrived.
    bool workerDelivered = false;
    std::vector<ComparisonWorkerThread*> retiredWorkers;
    int startedCount = 0;
    // Per method, the results at the current sensitivity.
    std::map<tessaly::ComparisonMethod, ResultCache> cache;

    VideoSelectorItemData* shownRef = nullptr;
    VideoSelectorItemData* shownQry = nullptr;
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
};

Q_DECLARE_METATYPE(ComparisonSession::PlaybackMode)
