#pragma once

#include "comparison/ComparisonPipeline.h"
#include "comparison/Segments.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "OpenedVideo.h"

// Compares two analysed videos on a thread of its own. A stop is cooperative: the comparer and
// the segments extractor look at the stop flag between rows and steps, so stopping takes
// milliseconds even on large matrices and never leaves a heap or a lock half-way.
class ComparisonWorkerThread : public QThread {
    Q_OBJECT
public:
    // The worker holds both videos until it is destroyed.
    ComparisonWorkerThread(OpenedVideoPtr ref, OpenedVideoPtr query, const tessaly::ComparisonSettings& settings);
    ~ComparisonWorkerThread() override;

    // Everything the comparison found, after making whatever analysis the method needs and the
    // videos lack; gives up with a cv::Exception once `stop` turns true (when given). `watch` is
    // told of each walk such an analysis makes (see OpenedVideo).
    static tessaly::ComparisonResult compareFully(OpenedVideo* ref, OpenedVideo* query,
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
    // How far the analyses the comparison makes for its method have come, 0-100 over all of
    // them; -1 while none runs.
    int analysisPercent() const;

    // After comparisonFinished: whether the comparison raised, and the core's message.
    bool hasFailed() const { return failed; }
    QString errorMessage() const { return error; }
    const tessaly::ComparisonSettings& settings() const { return comparisonSettings; }
    const OpenedVideoPtr& reference() const { return refItem; }
    const OpenedVideoPtr& query() const { return queryItem; }
    // All the comparison found: segments, and with the robust method each one's confidence and speed.
    const tessaly::ComparisonResult& found() const { return result; }

signals:
    void comparisonStarted(ComparisonWorkerThread* thread);
    // The comparison first walks a video for the analysis its method needs.
    void analysisStarted(ComparisonWorkerThread* thread);
    void comparisonFinished(ComparisonWorkerThread* thread);

protected:
    void run() override;

private:
    void watchWalk(const cv::Ptr<tessaly::VideoSequence>& sequence);

    const OpenedVideoPtr refItem;
    const OpenedVideoPtr queryItem;
    const tessaly::ComparisonSettings comparisonSettings;
    tessaly::ComparisonResult result;
    std::atomic<bool> stopRequested{false};
    mutable std::mutex walkMutex;
    cv::Ptr<tessaly::VideoSequence> walking;  // guarded by walkMutex
    int walksStarted = 0;                      // guarded by walkMutex
    // The analyses the items lacked when the comparison was made.
    int walksNeeded = 0;
    bool failed = false;
    QString error;
};
