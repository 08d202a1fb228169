/*
 * Keeps the chosen pair, runs one ComparisonWorkerThread at a time for it, and caches each
 * finished result per method under a key of both videos' paths and analyses. Results are put on
 * screen through a CursorModel, and the pacer thread's frame requests move its cursors. A worker
 * stopped before it delivers is not freed at once: it waits in retiredWorkers until its
 * comparisonFinished arrives, and each worker signal is matched against `worker` by address.
 * Before any result is shown, browsing and playback go to AlonePlayback instead of the cursors.
 */
#include "ComparisonSession.h"

#include "ComparisonWorker.h"
#include "util/ExceptionMessage.h"
#include "ThreadHandOver.h"
#include "OpenedVideo.h"

#include <QLoggingCategory>

#include <algorithm>
#include <exception>
#include <tuple>

using tessaly::ComparisonMethod;

// The traces follow each step of a selection and a comparison; they are for tracking down hangs
// and stay silent unless QT_LOGGING_RULES enables "tessaly.window.debug".
Q_LOGGING_CATEGORY(sessionTrace, "tessaly.window", QtInfoMsg)

namespace {

// Used only inside catch handlers below, where it turns the exception being handled into text with
// this context.
QString messageOfCurrentException() {
    return QString::fromStdString(tessaly::currentExceptionMessage("showing the comparison"));
}

}  // namespace

// Keys order first by path, then by the analysis's address, so two openings of one file with
// different analyses are separate cache entries.
bool ComparisonSession::VideoKey::operator<(const VideoKey& other) const {
    return std::make_tuple(path, data.get()) < std::make_tuple(other.path, other.data.get());
}

// The item must not be null; the key holds the item's path and its analysis pointer.
ComparisonSession::VideoKey ComparisonSession::keyOf(const OpenedVideo* item) {
    return {item->getPath(), item->getSequenceData()};
}

ComparisonSession::PairKey ComparisonSession::keyOf(const OpenedVideo* ref,
                                                    const OpenedVideo* query) {
    // The reference comes first, so the same two videos with their sides swapped make a different
    // key.
    return {keyOf(ref), keyOf(query)};
}

// The pacer has no Qt parent and is deleted by the destructor; `alone` is a child of the session.
ComparisonSession::ComparisonSession(QObject* parent)
    : QObject(parent), pacer(new PlaybackThread), alone(new AlonePlayback(this)) {
    qRegisterMetaType<ComparisonSession::PlaybackMode>();
    connect(pacer, &PlaybackThread::playbackStarted, this, &ComparisonSession::onPlaybackStarted);
    connect(pacer, &PlaybackThread::playbackStopped, this, &ComparisonSession::onPlaybackStopped);
    connect(pacer, &PlaybackThread::nextFrameRequested, this, &ComparisonSession::handleFrameRequest);
    connect(alone, &AlonePlayback::frameChanged, this, &ComparisonSession::aloneFrameChanged);
    connect(alone, &AlonePlayback::playbackStarted, this,
            [this](Side side) { emit playbackStarted(side == CursorModel::REF ? PLAY_REF : PLAY_QUERY); });
    connect(alone, &AlonePlayback::playbackStopped, this, &ComparisonSession::playbackStopped);
}

ComparisonSession::~ComparisonSession() {
    // The pacer is stopped and deleted first, then the current worker, then every retired worker,
    // whose last signal will now never be handled.
    pacer->stopAndWait();
    delete pacer;
    releaseWorker();
    for (ComparisonWorkerThread* retired : retiredWorkers) {
        retired->stopAndWait();
        delete retired;
    }
    retiredWorkers.clear();
}

// ---- What to compare ----

void ComparisonSession::setSettings(const tessaly::ComparisonSettings& settings) { current = settings; }

void ComparisonSession::selectPair(OpenedVideoPtr ref, OpenedVideoPtr query) {
    qCDebug(sessionTrace) << "selection" << (ref ? ref->getPath() : QString()) << (query ? query->getPath() : QString());
    alone->stop();
    // Only a different pair forgets the place; a selector reporting the same pair again leaves
    // keepPlace as a change of method set it.
    if (ref != pairRef || query != pairQuery) keepPlace = false;
    pairRef = std::move(ref);
    pairQuery = std::move(query);
    if (pairRef && pairQuery) showOrCompare();
}

void ComparisonSession::compare(OpenedVideoPtr ref, OpenedVideoPtr query) {
    keepPlace = false;
    pairRef = std::move(ref);
    pairQuery = std::move(query);
    // Bypasses the cache; startComparison abandons any worker still running.
    startComparison(pairRef, pairQuery);
}

void ComparisonSession::adoptResult(OpenedVideoPtr ref, OpenedVideoPtr query, Result result) {
    keepPlace = false;
    pairRef = std::move(ref);
    pairQuery = std::move(query);
    // Overwrites any cached result of the pair for the current method, so showOrCompare finds it
    // and shows it, abandoning a running worker.
    cache[current.method][keyOf(pairRef.get(), pairQuery.get())] = std::move(result);
    showOrCompare();
}

// Also before the first result: a comparison running for the other method would otherwise put
// that method's result on screen beside this choice.
void ComparisonSession::changeMethod(ComparisonMethod method) {
    current.method = method;
    keepPlace = true;
    if (pairRef && pairQuery) showOrCompare();
}

void ComparisonSession::changeSensitivity(const tessaly::ComparisonSettings& settings) {
    current = settings;
    // Before any result is shown, only the settings change and nothing is compared again.
    if (!hasResult()) return;
    keepPlace = true;
    // A comparison still running uses the old sensitivity; its result must not reach the
    // emptied cache.
    abandonWorker();
    // Reported even when no comparison was running, so listeners can lower their progress display.
    emit comparisonEnded();
    cache.clear();
    if (pairRef && pairQuery) startComparison(pairRef, pairQuery);
}

void ComparisonSession::showOrCompare() {
    // A cached result wins over a running comparison; otherwise a comparison already running for
    // this pair and method is left alone rather than restarted.
    if (keptResult(current.method, pairRef.get(), pairQuery.get())) {
        abandonWorker();
        emit comparisonEnded();
        show(pairRef, pairQuery, current.method);
    } else if (!isComparingChosenPair()) {
        startComparison(pairRef, pairQuery);
    }
}

// A selector reports its selection more than once while a video loads; the comparison already
// running for the same pair and method carries on.
bool ComparisonSession::isComparingChosenPair() const {
    // Compares the shared pointers themselves, not paths: a reopened copy of the same file counts
    // as another video.
    return isComparing() && worker->reference() == pairRef && worker->query() == pairQuery &&
           worker->settings().method == current.method;
}

// ---- Comparisons ----

bool ComparisonSession::isComparing() const { return worker && !workerDelivered; }

void ComparisonSession::cancelComparison() {
    if (!isComparing()) return;
    qCDebug(sessionTrace) << "comparison cancelled";
    abandonWorker();
    emit comparisonEnded();
    emit comparisonCancelled();
}

// -1 while no comparison runs or after its result has been delivered.
int ComparisonSession::analysisPercent() const { return isComparing() ? worker->analysisPercent() : -1; }

int ComparisonSession::keptResults(ComparisonMethod method) const {
    const auto found = cache.find(method);
    return found == cache.end() ? 0 : static_cast<int>(found->second.size());
}

const ComparisonSession::Result* ComparisonSession::keptResult(ComparisonMethod method,
                                                                const OpenedVideo* ref,
                                                                const OpenedVideo* query) const {
    // A missing side never has a result.
    if (!ref || !query) return nullptr;
    const auto perMethod = cache.find(method);
    if (perMethod == cache.end()) return nullptr;
    const auto found = perMethod->second.find(keyOf(ref, query));
    return found == perMethod->second.end() ? nullptr : &found->second;
}

void ComparisonSession::startComparison(const OpenedVideoPtr& ref, const OpenedVideoPtr& query) {
    qCDebug(sessionTrace) << "comparison started," << tessaly::comparisonMethodName(current.method);
    // abandonWorker retires an undelivered worker and clears `worker`; releaseWorker then deletes
    // a worker that has already delivered, whose signals have all been handled.
    abandonWorker();
    releaseWorker();
    worker = new ComparisonWorkerThread(ref, query, current);
    workerDelivered = false;
    // Recorded before the worker starts, so lastComparisonSettings reports a comparison even while
    // it runs.
    lastStarted = current;
    ++startedCount;
    connect(worker, &ComparisonWorkerThread::comparisonStarted, this, &ComparisonSession::onWorkerStarted);
    connect(worker, &ComparisonWorkerThread::analysisStarted, this, &ComparisonSession::onWorkerAnalysing);
    connect(worker, &ComparisonWorkerThread::comparisonFinished, this, &ComparisonSession::onWorkerFinished);
    worker->startComparison();
}

void ComparisonSession::abandonWorker() {
    // A delivered worker has no signals left on their way, so it stays for releaseWorker to
    // delete.
    if (!worker || workerDelivered) return;
    worker->stopAndWait();
    retiredWorkers.push_back(worker);
    worker = nullptr;
}

void ComparisonSession::releaseWorker() {
    if (!worker) return;
    worker->stopAndWait();
    delete worker;
    worker = nullptr;
}

bool ComparisonSession::isRetired(ComparisonWorkerThread* thread) const {
    return std::find(retiredWorkers.begin(), retiredWorkers.end(), thread) != retiredWorkers.end();
}

// A stopped worker's start may still be queued; it must not raise the overlay again.
void ComparisonSession::onWorkerStarted(ComparisonWorkerThread* thread) {
    // A retired worker no longer equals `worker`, so its queued start is dropped.
    if (thread == worker) emit comparisonStarted();
}

void ComparisonSession::onWorkerAnalysing(ComparisonWorkerThread* thread) {
    if (thread == worker) emit analysisStarted();
}

void ComparisonSession::onWorkerFinished(ComparisonWorkerThread* thread) {
    // A finished signal from a thread that is neither current nor retired is ignored.
    if (thread != worker) {
        // This was the last signal of a stopped worker: it can go now, its result with it.
        if (isRetired(thread)) {
            retiredWorkers.erase(std::find(retiredWorkers.begin(), retiredWorkers.end(), thread));
            thread->stopAndWait();
            delete thread;
        }
        return;
    }
    // The result is accepted before workerDelivered is set, so isComparing turns false only once
    // the result is in hand.
    thread->acceptResult();
    workerDelivered = true;
    qCDebug(sessionTrace) << "comparison finished" << (thread->hasFailed() ? "with a failure" : "");
    emit comparisonEnded();
    if (thread->hasFailed()) {
        emit comparisonFailed(thread->errorMessage());
        return;
    }
    const tessaly::ComparisonSettings& ran = thread->settings();
    // Keyed by the worker's own videos and settings, not the current ones, so the result lands
    // where it was computed.
    Result& kept = cache[ran.method][keyOf(thread->reference().get(), thread->query().get())];
    static_cast<tessaly::ComparisonResult&>(kept) = thread->found();
    // The kept sensitivity is the complement of the threshold: a similarity threshold of 0.3 is
    // kept as 0.7.
    kept.sensitivity = 1.0 - ran.similarityThreshold;
    show(thread->reference(), thread->query(), ran.method);
}

// ---- The result on screen ----

// The analysis walk stops before a complete file's last frame, which the players still show:
// the cursors reach every frame of the file.
int ComparisonSession::framesOnScreen(const OpenedVideo* item, int analysedLength) {
    // Example: an analysed length of 99 with 100 frames shown gives 100 cursor frames; 99 frames
    // shown, or a null item, leaves 99.
    const bool lastFrameUnwalked = item && item->frameCountShown() == analysedLength + 1;
    return lastFrameUnwalked ? analysedLength + 1 : analysedLength;
}

void ComparisonSession::show(const OpenedVideoPtr& ref, const OpenedVideoPtr& query, ComparisonMethod method) {
    const Result* kept = keptResult(method, ref.get(), query.get());
    // Nothing cached for this pair and method leaves the screen as it is.
    if (!kept) return;
    try {
        CursorModel model(tessaly::buildTimelineItems(kept->segments),
                          framesOnScreen(ref.get(), kept->segments.getRefMeta().length),
                          framesOnScreen(query.get(), kept->segments.getQueryMeta().length));
        // Another result for the pair on screen (another method, a new sensitivity) keeps the
        // frames shown: the person does not lose their place.
        if (keepPlace && ref == shownRef && query == shownQry && !cursorModel.empty())
            model.toFrames(cursorModel.frame(CursorModel::REF), cursorModel.frame(CursorModel::QUERY));
        // The model replaces the one on screen only after it is built without error; a failure
        // keeps the previous result and cursors.
        cursorModel = std::move(model);
    } catch (...) {
        emit comparisonFailed(messageOfCurrentException());
        return;
    }
    // Copied so the result on screen outlives a cache cleared by a new sensitivity.
    shown = *kept;
    shownRef = ref;
    shownQry = query;
    // A video playing alone gives way to the result.
    alone->stop();
    shownMethodValue = method;
    qCDebug(sessionTrace) << "result shown," << cursorModel.items().size() << "items";
    emit resultShown();
}

// ---- Cursors ----

template <typename Move>
void ComparisonSession::moveCursors(Move move) {
    // Without a result there is nothing to move and no cursorsMoved is sent.
    if (cursorModel.empty()) return;
    move(cursorModel);
    emit cursorsMoved();
}

void ComparisonSession::step(Side side, int frames, bool linked) {
    moveCursors([&](CursorModel& c) { c.step(side, frames, linked); });
}
void ComparisonSession::placeAt(Side side, int index, double position, bool linked) {
    moveCursors([&](CursorModel& c) { c.placeAt(side, index, position, linked); });
}
void ComparisonSession::toItemStart(Side side, bool linked) {
    moveCursors([&](CursorModel& c) { c.toItemStart(side, linked); });
}
void ComparisonSession::toItemEnd(Side side, bool linked) {
    moveCursors([&](CursorModel& c) { c.toItemEnd(side, linked); });
}
void ComparisonSession::toFirstFrame(Side side, bool linked) {
    moveCursors([&](CursorModel& c) { c.toFirstFrame(side, linked); });
}
void ComparisonSession::toLastFrame(Side side, bool linked) {
    moveCursors([&](CursorModel& c) { c.toLastFrame(side, linked); });
}
void ComparisonSession::toFrame(Side side, int frame, bool linked) {
    // Without a result, the frame goes to the side's video shown alone and `linked` is ignored.
    if (!hasResult()) {
        alone->toFrame(side, frame);
        return;
    }
    moveCursors([&](CursorModel& c) { c.toFrame(side, frame, linked); });
}
void ComparisonSession::toFrames(int refFrame, int queryFrame) {
    moveCursors([&](CursorModel& c) { c.toFrames(refFrame, queryFrame); });
}

// ---- Commands ----

void ComparisonSession::perform(Side side, ReviewCommand command, bool linked) {
    switch (command) {
    // A linked Play plays both videos, otherwise only the side the command came from.
    case ReviewCommand::Play: play(linked ? PLAY_BOTH : side == CursorModel::REF ? PLAY_REF : PLAY_QUERY); return;
    case ReviewCommand::Stop: stopPlayback(); return;
    // Whatever plays, it stops; only when nothing plays does the command start.
    case ReviewCommand::PlayPause: perform(side, isPlaying() ? ReviewCommand::Stop : ReviewCommand::Play, linked); return;
    default: break;
    }
    if (hasResult())
        commandOverResult(side, command, linked);
    else
        alone->browse(side, command);
}

void ComparisonSession::commandOverResult(Side side, ReviewCommand command, bool linked) {
    switch (command) {
    case ReviewCommand::ItemStart: toItemStart(side, linked); break;
    case ReviewCommand::ItemEnd: toItemEnd(side, linked); break;
    case ReviewCommand::StepBack: step(side, -1, linked); break;
    // The fast steps move ten frames at a time.
    case ReviewCommand::StepBackFast: step(side, -10, linked); break;
    case ReviewCommand::StepForward: step(side, 1, linked); break;
    case ReviewCommand::StepForwardFast: step(side, 10, linked); break;
    case ReviewCommand::VideoStart: toFirstFrame(side, linked); break;
    case ReviewCommand::VideoEnd: toLastFrame(side, linked); break;
    default: break;
    }
}

ComparisonSession::Side ComparisonSession::mainSide() const {
    // The query is the main side only without a result, with the reference not shown and the query
    // shown alone.
    if (!hasResult() && !alone->isShown(CursorModel::REF) && alone->isShown(CursorModel::QUERY))
        return CursorModel::QUERY;
    return CursorModel::REF;
}

bool ComparisonSession::canMove(Side side) const { return hasResult() || alone->isShown(side); }

void ComparisonSession::videoShown(Side side, int frameCount, double fps) { alone->show(side, frameCount, fps); }

void ComparisonSession::videoNotShown(Side side) { alone->clear(side); }

// ---- Playback ----

void ComparisonSession::play(PlaybackMode playing) {
    if (!hasResult()) {
        // Both videos cannot play alone together, so PLAY_BOTH plays just the main side.
        alone->play(playing == PLAY_BOTH ? mainSide() : playing == PLAY_REF ? CursorModel::REF : CursorModel::QUERY);
        return;
    }
    if (cursorModel.empty()) return;
    const double refFps = shown.segments.getRefMeta().fps;
    const double queryFps = shown.segments.getQueryMeta().fps;
    mode = playing;
    // A loop that is winding down would take no new start: let it end first.
    if (pacer->isRunning() && pacer->stopRequested.load()) pacer->stopAndWait();
    // Counted only when a new loop starts; onPlaybackStopped counts it down when that loop's stop
    // arrives.
    if (!pacer->isRunning()) ++runsUnfinished;
    // Both videos play at the mean rate: 25 and 30 fps give 27.5.
    pacer->startAt(playing == PLAY_BOTH ? (refFps + queryFps) * 0.5 : playing == PLAY_REF ? refFps : queryFps);
}

void ComparisonSession::stopPlayback() {
    // Over a result, the flag ends the pacer's loop and playbackStopped follows from
    // onPlaybackStopped.
    if (hasResult()) pacer->stopRequested.store(true);
    alone->stop();
}

// Counts a started loop until its stop signal arrives, so a PlayPause right after Play still sees
// playback and stops it.
bool ComparisonSession::isPlaying() const { return runsUnfinished > 0 || pacer->isRunning() || alone->isPlaying(); }

bool ComparisonSession::advance(PlaybackMode playing, int frames) {
    // With no cursors, playback is told it has reached the end.
    if (cursorModel.empty()) return true;
    const Side side = playing == PLAY_QUERY ? CursorModel::QUERY : CursorModel::REF;
    // A request for zero or fewer frames still moves one; for both videos the step is linked from
    // the reference side.
    step(side, std::max(1, frames), playing == PLAY_BOTH);
    return cursorModel.atEnd(side);
}

void ComparisonSession::handleFrameRequest(PlaybackThread* thread, PlaybackThread::StopFlag* stop, int frames) {
    // However this ends, the thread may pace the next request.
    struct Handled {
        PlaybackThread* thread;
        // Runs on every way out of this handler, the early return and a caught error included.
        ~Handled() { thread->requestHandled(); }
    } handled{thread};
    // A stop takes effect at once: a request that arrives after it moves nothing.
    if (stop->load()) return;
    // Starts as true so that an error while moving stops the playback.
    bool atEnd = true;
    try {
        atEnd = advance(mode, frames);
    } catch (...) {
        qCWarning(sessionTrace) << "Playback stopped by an error:" << messageOfCurrentException();
    }
    if (atEnd) stop->store(true);
}

void ComparisonSession::onPlaybackStarted() { emit playbackStarted(mode); }

void ComparisonSession::onPlaybackStopped() {
    // Never below zero, even when a stop arrives for a loop that was not counted.
    runsUnfinished = std::max(0, runsUnfinished - 1);
    emit playbackStopped();
}
