#include "ComparisonWorker.h"

#include <algorithm>

#include "util/ExceptionMessage.h"

#include "ThreadHandOver.h"
#include "OpenedVideo.h"

#include <exception>

ComparisonWorkerThread::ComparisonWorkerThread(OpenedVideoPtr ref, OpenedVideoPtr query,
                                               const tessaly::ComparisonSettings& settings)
    : QThread(nullptr), refItem(std::move(ref)), queryItem(std::move(query)), comparisonSettings(settings) {
    for (const OpenedVideo* item : {refItem.get(), queryItem.get()})
        if (item && item->canServe(settings.method) && !item->analysisIfMade(settings.method)) ++walksNeeded;
}

int ComparisonWorkerThread::analysisPercent() const {
    std::lock_guard<std::mutex> lock(walkMutex);
    if (!walking) return -1;
    const int frames = walking->getPublishedFrameCount();
    const double share = frames > 0 ? std::clamp((walking->getPublishedPosition() + 1.0) / frames, 0.0, 1.0) : 0.0;
    const int walks = std::max(walksNeeded, walksStarted);
    return static_cast<int>(100.0 * (walksStarted - 1 + share) / walks);
}

ComparisonWorkerThread::~ComparisonWorkerThread() {
    stopAndWait();
    result = tessaly::ComparisonResult();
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
        if (walking) ++walksStarted;
        if (walking && stopRequested.load()) walking->requestStop();
    }
    if (sequence) emit analysisStarted(this);
}

tessaly::ComparisonResult ComparisonWorkerThread::compareFully(
    OpenedVideo* ref, OpenedVideo* query, const tessaly::ComparisonSettings& settings,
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
    result = tessaly::ComparisonResult();
    emit comparisonStarted(this);
    if (refItem && queryItem) {
        // Nothing may escape the thread: a failure is kept for the session to report.
        try {
            result = compareFully(refItem.get(), queryItem.get(), comparisonSettings, &stopRequested,
                                  [this](const cv::Ptr<tessaly::VideoSequence>& sequence) { watchWalk(sequence); });
        } catch (...) {
            failed = true;
            error = QString::fromStdString(tessaly::currentExceptionMessage("comparing the videos"));
        }
        if (failed) result = tessaly::ComparisonResult();
    }
    handOver(this);  // the result, for the receiver of comparisonFinished
    emit comparisonFinished(this);
    // Queueing the signal read this object on this thread; whoever deletes it must see that.
    handOver(this);
}
