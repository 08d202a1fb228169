#pragma once

#include <QMetaType>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

// Paces playback by the clock: at most one frame request is outstanding at a time, and each
// request says how many frames the cursor must advance to be where the time says it should be.
// A receiver that cannot decode at the nominal rate thus skips frames instead of falling behind,
// and a stop never has a queue of requests to wade through. The thread only emits signals and
// waits; the session moves the cursors on its own thread.
class PlaybackThread : public QThread {
    Q_OBJECT
public:
    // Written by the session at any time, read by the loop: atomic, so the flag that a request
    // carries is this type rather than a plain bool.
    using StopFlag = std::atomic<bool>;

    explicit PlaybackThread(QObject* parent = nullptr);
    ~PlaybackThread() override;

    // Milliseconds of one frame: 1000 / fps truncated; 0 for a rate of 0 (or one that makes no
    // sense), so that such a playback runs as fast as the receiver handles requests.
    static int intervalFor(double fps);
    // How many frames are due `elapsedMs` after the start at `fps`, counting the first frame,
    // which is due at once; 0 for a rate that makes no sense.
    static long long framesDueAt(double elapsedMs, double fps);

    // Starts the loop at `fps` (a running loop takes the new rate).
    void startAt(double fps);
    // Requests the stop and waits until the thread has ended.
    void stopAndWait();
    // Called by the receiver of nextFrameRequested once it has handled or dropped the request;
    // the next request is only emitted after this.
    void requestHandled();

    std::atomic<double> fps{25.0};
    StopFlag stopRequested{false};

signals:
    void playbackStarted(PlaybackThread* thread);
    void playbackStopped(PlaybackThread* thread);
    // `frames` is the number of frames to advance, 1 or more.
    void nextFrameRequested(PlaybackThread* thread, PlaybackThread::StopFlag* requestStop, int frames);

protected:
    void run() override;

private:
    // Sleeps for the interval, waking early once a stop is requested (slow rates would otherwise
    // hold the owner's destructor for as long as one frame lasts).
    void pause(int milliseconds) const;
    // Waits until the outstanding request has been handled or a stop is requested.
    void waitUntilHandled();

    std::mutex handledMutex;
    std::condition_variable handledChanged;
    bool requestOutstanding = false;  // guarded by handledMutex
};

Q_DECLARE_METATYPE(PlaybackThread::StopFlag*)
