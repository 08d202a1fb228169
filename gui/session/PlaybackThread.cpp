/*
 * Runs a clock-paced loop on its own thread. startAt stores the rate and starts the thread. run
 * emits one frame request at a time, each carrying how many frames are due, and blocks until
 * requestHandled is called or a stop is set. stopAndWait sets the stop flag and joins the thread.
 * The hand-over marks pair each start and end with the session's side.
 */
#include "PlaybackThread.h"

#include "ThreadHandOver.h"

#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

PlaybackThread::PlaybackThread(QObject* parent) : QThread(parent) { qRegisterMetaType<PlaybackThread::StopFlag*>(); }

PlaybackThread::~PlaybackThread() { stopAndWait(); }

void PlaybackThread::startAt(double rate) {
    fps.store(rate);
    stopRequested.store(false);
    handOver(this);
    start(QThread::InheritPriority);
}

void PlaybackThread::stopAndWait() {
    stopRequested.store(true);
    wait();
    takeOver(this);
}

int PlaybackThread::intervalFor(double fps) {
    if (!(fps > 0.0) || !std::isfinite(fps)) return 0;
    const double milliseconds = 1000.0 / fps;
    // 25 fps gives 40 ms. A rate of 0.00001 fps would give 100000000 ms, so the result is capped
    // at one day, which keeps the cast to int in range.
    return milliseconds >= 86400000.0 ? 86400000 : static_cast<int>(milliseconds);
}

long long PlaybackThread::framesDueAt(double elapsedMs, double fps) {
    if (!(fps > 0.0) || !std::isfinite(fps) || !(elapsedMs >= 0.0)) return 0;
    // The +1 counts the frame due at time zero. At 25 fps, 0 ms gives 1, 39.9 ms gives 1 and 40 ms
    // gives 2.
    const double due = std::floor(elapsedMs * fps / 1000.0) + 1.0;
    return due >= 1e15 ? static_cast<long long>(1e15) : static_cast<long long>(due);
}

void PlaybackThread::pause(int milliseconds) const {
    constexpr int slice = 10;
    while (milliseconds > 0 && !stopRequested.load()) {
        const int nap = std::min(milliseconds, slice);
        QThread::msleep(static_cast<unsigned long>(nap));
        milliseconds -= nap;
    }
}

void PlaybackThread::requestHandled() {
    {
        std::lock_guard<std::mutex> lock(handledMutex);
        requestOutstanding = false;
    }
    handledChanged.notify_all();
}

void PlaybackThread::waitUntilHandled() {
    std::unique_lock<std::mutex> lock(handledMutex);
    // A stop set by the session does not notify: look at it every few milliseconds.
    while (requestOutstanding && !stopRequested.load())
        handledChanged.wait_for(lock, std::chrono::milliseconds(5));
}

void PlaybackThread::run() {
    takeOver(this);
    {
        std::lock_guard<std::mutex> lock(handledMutex);
        // A stop during an earlier run can leave the flag set, and the first request must not wait
        // on it.
        requestOutstanding = false;
    }
    emit playbackStarted(this);
    QElapsedTimer clock;
    clock.start();
    double rate = fps.load();
    long long requested = 0;
    while (!stopRequested.load()) {
        // A new rate (a play request during playback) starts a new schedule from here.
        if (fps.load() != rate) {
            rate = fps.load();
            clock.restart();
            requested = 0;
        }
        const long long due = framesDueAt(clock.nsecsElapsed() / 1e6, rate);
        if (due == 0) {
            // No usable rate: as fast as the receiver takes the frames.
            requested = 0;
        } else if (due <= requested) {
            // The frames requested so far last until requested × 1000 / rate. At 25 fps with 3
            // requested, the next frame is due at 120 ms. The pause is at least 1 ms so the loop
            // does not spin.
            const double nextAtMs = static_cast<double>(requested) * 1000.0 / rate;
            pause(std::max(1, static_cast<int>(std::ceil(nextAtMs - clock.nsecsElapsed() / 1e6))));
            continue;
        }
        // Frames a slow receiver missed are folded into one request. The cap keeps the count
        // within int.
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
