/*
 * Opens a video archive folder, searches it for the opened query video on a separate QThread, and
 * turns what it finds into Czech texts for the panel. open() checks the folder by reading its
 * catalogue once. search() fills a shared Job and starts the thread. runJob analyses the query
 * when needed, calls searchArchive and writes its progress into the Job's atomics. While the
 * thread runs, a 100 ms timer turns those atomics into progressChanged. onThreadFinished is
 * reached from the thread's finished signal or from stopAndWait. It deletes the thread, emits
 * cancelled, failed or finished, then searchEnded. The hit accessors format what the last finished
 * search found.
 */
#include "ArchiveSearchModel.h"

#include "archive/Archive.h"
#include "failuretexts.h"
#include "methods/MatchingMethod.h"
#include "report/ComparisonReport.h"
#include "ThreadHandOver.h"
#include "util/ExceptionMessage.h"
#include "OpenedVideo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

// Built on the first call and reused for every later number.
const QLocale& czech() {
    static const QLocale locale(QLocale::Czech, QLocale::CzechRepublic);
    return locale;
}

// "1 video", "3 videa", "12 videí".
QString videosText(int count) {
    // Zero takes the plural of five and more: 0 gives "0 videí", 5 gives "5 videí".
    const QString word = count == 1 ? QStringLiteral("video")
                         : count >= 2 && count <= 4 ? QStringLiteral("videa")
                                                    : QStringLiteral("videí");
    return QStringLiteral("%1 %2").arg(count).arg(word);
}

// Under ten hours one decimal is kept, with the Czech decimal comma: 2.5 gives "2,5 h", 12.3 gives
// "12 h".
QString hoursText(double hours) { return czech().toString(hours, 'f', hours < 10.0 ? 1 : 0) + QStringLiteral(" h"); }

// "00:00:04.800–00:00:09.600": the two moments as reports write them.
QString rangeText(const std::string& start, const std::string& end) {
    return QString::fromStdString(start) + QStringLiteral("–") + QString::fromStdString(end);
}

// A moment of one side: by its presentation times when the search found it has them.
std::string momentText(bool timed, double seconds, int frame, double fps) {
    return timed ? tessaly::reportSecondsTime(seconds) : tessaly::reportFrameTime(frame, fps);
}

int percentOf(std::size_t done, std::size_t total) {
    // -1 when no total is known yet. The division truncates: 2 of 3 gives 66.
    return total > 0 ? static_cast<int>(100 * done / total) : -1;
}

}  // namespace

// What the search thread and the interface share. The atomics and `walking` are read while the
// thread runs; the rest only after it has ended.
struct ArchiveSearchModel::Job {
    // Analysing is entered only when the query has no robust data yet; otherwise Starting leads
    // straight to Scanning.
    enum Stage { Starting, Analysing, Scanning, Comparing };

    std::string folder;
    OpenedVideoPtr query;
    double sensitivity = 0.5;

    // Set by the interface, read by runJob and, through options.cancel, by searchArchive itself.
    std::atomic<bool> cancel{false};
    std::atomic<int> stage{Starting};
    std::atomic<std::size_t> done{0}, total{0};
    std::mutex walkMutex;
    // The sequence being analysed, kept so that cancel() on the interface thread can stop it, and
    // so that reportProgress can read its position.
    cv::Ptr<tessaly::VideoSequence> walking;  // guarded by walkMutex

    tessaly::SearchOutcome outcome;
    double queryFps = 0.0;
    bool failed = false;
    QString error;
};

ArchiveSearchModel::ArchiveSearchModel(QObject* parent) : QObject(parent), progressTimer(new QTimer(this)) {
    progressTimer->setInterval(100);
    connect(progressTimer, &QTimer::timeout, this, &ArchiveSearchModel::reportProgress);
}

ArchiveSearchModel::~ArchiveSearchModel() {
    // Nobody hears the end of a search stopped here: its listeners may be half destroyed.
    disconnect();
    // After the disconnect, the searchCancelled and searchEnded that this emits reach no one.
    stopAndWait();
}

// ---- The archive ----

bool ArchiveSearchModel::open(const QString& folder) {
    // A running search is stopped first, so its outcome cannot land on the newly opened folder.
    stopAndWait();
    archiveFolder.clear();
    videoCount = 0;
    videoHours = 0.0;
    foundHits.clear();
    foundProblems.clear();
    lastQuery = nullptr;
    // openFailure also counts videoCount and videoHours as it reads the catalogue, which is why
    // they are reset just above.
    const QString failure = openFailure(folder);
    if (!failure.isEmpty()) {
        emit failed(failure);
        return false;
    }
    archiveFolder = folder;
    emit opened(folder);
    return true;
}

// Opens the catalogue once to say at once what is wrong with a folder, and what it holds.
QString ArchiveSearchModel::openFailure(const QString& folder) {
    const QString name = QDir::toNativeSeparators(folder);
    try {
        const tessaly::Archive archive(QFile::encodeName(folder).toStdString(), false);
        for (const tessaly::CatalogueVideo& v : archive.catalogue().videos()) {
            // Only videos in the Done state count. Durations are summed in seconds and converted:
            // 7200 s adds 2.0 hours.
            if (v.state != tessaly::VideoState::Done) continue;
            ++videoCount;
            videoHours += v.duration / 3600.0;
        }
        return QString();
    } catch (const tessaly::ArchiveOpenError& e) {
        using Reason = tessaly::ArchiveOpenError::Reason;
        switch (e.reason) {
        case Reason::NoFolder: return QStringLiteral("Archiv se nepodařilo otevřít: složka %1 neexistuje.").arg(name);
        case Reason::NotAnArchive:
            return QStringLiteral("Archiv se nepodařilo otevřít: složka %1 není archiv videí (nemá katalog archivu).")
                .arg(name);
        case Reason::NewerFormat:
            return QStringLiteral("Archiv se nepodařilo otevřít: vytvořila ho novější verze programu (formát %1, tato "
                                  "verze čte nejvýše formát %2).")
                .arg(e.foundFormat)
                .arg(tessaly::CATALOGUE_FORMAT_VERSION);
        }
    } catch (...) {
        // Inside the handler: past it the exception, and with it the reason, is gone.
        return failureUnderHeading(QStringLiteral("Archiv se nepodařilo otevřít."),
                                   currentCzechFailure(FailureContext::Archive, "opening the archive"));
    }
    // Reached only for a reason that none of the cases above returns for.
    return QStringLiteral("Archiv se nepodařilo otevřít.");
}

// One line of the panel's list of problems, plain text: the lines are joined into one label.
QString ArchiveSearchModel::problemText(const std::string& problem) {
    const QString heading =
        QStringLiteral("Část archivu je poškozená nebo chybí a nebyla prohledána (zbytek prohledán byl).");
    const FailureText cause = czechFailure(problem, FailureContext::Searching);
    // A generic cause adds its detail after "Podrobnosti:"; a specific one adds its own Czech
    // text.
    if (cause.generic) return heading + QStringLiteral(" Podrobnosti: ") + cause.detail;
    return heading + QLatin1Char(' ') + cause.text;
}

QString ArchiveSearchModel::archiveText() const {
    if (!isOpen()) return QStringLiteral("Archiv není otevřen.");
    return QStringLiteral("Archiv: %1 · %2 · %3")
        .arg(QDir::toNativeSeparators(archiveFolder), videosText(videoCount), hoursText(videoHours));
}

// ---- Searching ----

bool ArchiveSearchModel::search(OpenedVideoPtr query, double sensitivity) {
    // One search at a time; a refusal here emits nothing.
    if (isSearching()) return false;
    QString refusal;
    if (!isOpen())
        refusal = QStringLiteral("Nejdřív otevřete archiv.");
    else if (!query)
        refusal = QStringLiteral("Nejdřív otevřete analyzované video.");
    else if (!query->canServe(tessaly::ComparisonMethod::Robust))
        refusal = QStringLiteral("Analyzované video je datový dokument jiné metody; archiv se prohledává robustní "
                                 "metodou, otevřete proto samotné video nebo jeho robustní analýzu.");
    if (!refusal.isEmpty()) {
        emit failed(refusal);
        return false;
    }
    // Each search gets a fresh Job. The thread's lambda holds `running`, so the Job stays alive
    // however `job` changes.
    job = std::make_shared<Job>();
    job->folder = QFile::encodeName(archiveFolder).toStdString();
    job->query = std::move(query);
    job->sensitivity = sensitivity;
    const std::shared_ptr<Job> running = job;
    thread = QThread::create([this, running] { runJob(*running); });
    // A search stopped by open() or the destructor has been dealt with already; the report of
    // its end may still be queued, and must not be taken for that of the next search.
    const std::weak_ptr<Job> started = job;
    connect(thread, &QThread::finished, this, [this, started] {
        if (job && job == started.lock()) onThreadFinished();
    });
    handOver(running.get());
    // Started only after the finished connection exists, so even a very short search is heard.
    thread->start();
    progressTimer->start();
    emit searchStarted();
    // Called once at once, so the panel shows the Starting text without waiting for the first
    // tick.
    reportProgress();
    return true;
}

// On the search thread: nothing may escape it, a failure is kept for the interface.
void ArchiveSearchModel::runJob(Job& j) {
    takeOver(&j);
    try {
        // A query already analysed for the robust method skips the analysis.
        cv::Ptr<tessaly::VideoSequenceData> data = j.query->robustDataIfAnalysed();
        if (!data) {
            j.stage = Job::Analysing;
            data = j.query->sequenceDataFor(tessaly::ComparisonMethod::Robust,
                                            [&j](const cv::Ptr<tessaly::VideoSequence>& sequence) {
                                                std::lock_guard<std::mutex> lock(j.walkMutex);
                                                j.walking = sequence;
                                                // cancel() may have run before the sequence was
                                                // stored here, and then found nothing to stop;
                                                // checking the flag under the same mutex closes that
                                                // gap.
                                                if (sequence && j.cancel) sequence->requestStop();
                                            });
        }
        // The thrown cv::Exception lands in the catch below. onThreadFinished checks the cancel
        // flag before the failure, so the user still sees a cancellation.
        if (j.cancel) CV_Error(cv::Error::StsError, "The search was cancelled.");
        // Kept for writing query times by frame when the query has no presentation times.
        j.queryFps = data->getMeta().fps;
        j.stage = Job::Scanning;
        const tessaly::Archive archive(j.folder, false);
        tessaly::SearchOptions options;
        options.sensitivity = j.sensitivity;
        options.cancel = &j.cancel;
        options.onProgress = [&j](const tessaly::SearchProgress& p) {
            // Runs on the search thread, so it writes only atomics that reportProgress reads.
            j.stage = p.stage == tessaly::SearchProgress::Stage::Scanning ? Job::Scanning : Job::Comparing;
            j.total = p.total;
            j.done = p.done;
        };
        j.outcome = tessaly::searchArchive(archive, *data, options);
    } catch (...) {
        j.failed = true;
        j.error = QString::fromStdString(tessaly::currentExceptionMessage("searching the archive"));
    }
    handOver(&j);
}

void ArchiveSearchModel::cancel() {
    if (!job) return;
    job->cancel = true;
    // The lock keeps runJob's callback from replacing `walking` while it is being stopped.
    std::lock_guard<std::mutex> lock(job->walkMutex);
    if (job->walking) job->walking->requestStop();
}

void ArchiveSearchModel::stopAndWait() {
    if (!thread) return;
    cancel();
    thread->wait();
    // Called directly because the queued finished signal will fail the check in search() once
    // `job` has been reset.
    onThreadFinished();
}

void ArchiveSearchModel::onThreadFinished() {
    if (!thread) return;
    // Waits because finished can arrive before the thread has fully returned; deleting a running
    // QThread is not allowed.
    thread->wait();
    delete thread;
    thread = nullptr;
    progressTimer->stop();
    // `job` becomes null here. After that, reportProgress and cancel do nothing, and a late
    // finished signal is ignored.
    const std::shared_ptr<Job> ended = std::move(job);
    takeOver(ended.get());
    // A cancelled run usually also ends in an exception, so cancellation must be tested first.
    if (ended->cancel) {
        emit searchCancelled();
    } else if (ended->failed) {
        emit failed(failureUnderHeading(QStringLiteral("V archivu se nepodařilo hledat."),
                                        czechFailure(ended->error.toStdString(), FailureContext::Searching)));
    } else {
        // Hits are replaced only on success; a cancelled or failed search leaves the previous
        // results shown.
        foundHits = std::move(ended->outcome.hits);
        foundProblems.clear();
        for (const std::string& problem : ended->outcome.problems) foundProblems << problemText(problem);
        lastQuery = ended->query;
        lastSensitivity = ended->sensitivity;
        lastQueryFps = ended->queryFps;
        lastStatistics = ended->outcome.statistics;
        emit searchFinished();
    }
    emit searchEnded();
}

void ArchiveSearchModel::reportProgress() {
    if (!job) return;
    // Each atomic is read once, so a message's percent and its counts agree.
    const std::size_t done = job->done, total = job->total;
    switch (job->stage.load()) {
    case Job::Starting: emit progressChanged(-1, QStringLiteral("Začínám hledat…")); break;
    case Job::Analysing: {
        int percent = -1;
        {
            std::lock_guard<std::mutex> lock(job->walkMutex);
            if (job->walking && job->walking->getPublishedFrameCount() > 0)
                percent = static_cast<int>(100.0 * std::max(0, job->walking->getPublishedPosition()) /
                                           job->walking->getPublishedFrameCount());
        }
        // -1 when the frame count is not known yet, and capped at 100.
        emit progressChanged(std::min(percent, 100), QStringLiteral("Analyzuji analyzované video pro robustní metodu…"));
        break;
    }
    case Job::Scanning:
        // Until the scan reports a total, the percent is -1 and the text carries no counts.
        emit progressChanged(percentOf(done, total),
                             total == 0 ? QStringLiteral("Prohledávám rejstřík archivu…")
                                        : QStringLiteral("Prohledávám rejstřík archivu… video %1 z %2")
                                              .arg(done)
                                              .arg(total));
        break;
    case Job::Comparing:
        emit progressChanged(percentOf(done, total),
                             QStringLiteral("Porovnávám videa, která připadají v úvahu… video %1 z %2")
                                 .arg(done)
                                 .arg(total));
        break;
    }
}

// ---- Hits ----

QString ArchiveSearchModel::resultText() const {
    // The counts of the last finished search, not of one still running.
    const QString searched =
        QStringLiteral("prohledáno %1, %2")
            .arg(videosText(int(lastStatistics.videosSearched)), hoursText(lastStatistics.videoSecondsSearched / 3600.0));
    if (foundHits.empty())
        return QStringLiteral("Žádné video v archivu nemá s analyzovaným videem společné záběry (%1).").arg(searched);
    return QStringLiteral("Videa se společnými záběry: %1 (%2); nejlepší shoda je nahoře.")
        .arg(QString::number(foundHits.size()), searched);
}

QString ArchiveSearchModel::referenceOf(int index, QString* message) const {
    // An index out of range gives an empty path and leaves `message` untouched.
    if (index < 0 || static_cast<std::size_t>(index) >= foundHits.size()) return QString();
    const QString path = QString::fromStdString(foundHits[static_cast<std::size_t>(index)].path);
    // Checked on disk now: the file may have moved since it was archived.
    if (QFileInfo(path).isFile()) return path;
    if (message)
        *message = QStringLiteral("Kontrolní video %1 už není tam, kde bylo při uložení do archivu (bylo přesunuto "
                                  "nebo smazáno). Otevřete ho ručně, nebo ho do archivu přidejte znovu.")
                       .arg(QDir::toNativeSeparators(path));
    return QString();
}

QString ArchiveSearchModel::fileNameText(const tessaly::ArchiveHit& hit) {
    return QFileInfo(QString::fromStdString(hit.path)).fileName();
}

QString ArchiveSearchModel::shareText(const tessaly::ArchiveHit& hit) {
    return czech().toString(100.0 * hit.matchedShare, 'f', 0) + QStringLiteral(" %");
}

QString ArchiveSearchModel::confidenceText(const tessaly::ArchiveHit& hit) {
    return czech().toString(hit.confidence, 'f', 2);
}

std::size_t ArchiveSearchModel::bestSegmentOf(const tessaly::ArchiveHit& hit) {
    // The first of equally confident segments wins. With no segments the result is 0, which the
    // times functions turn into an empty string.
    std::size_t best = 0;
    for (std::size_t i = 1; i < hit.segments.size(); ++i)
        if (hit.segments[i].confidence > hit.segments[best].confidence) best = i;
    return best;
}

QString ArchiveSearchModel::referenceTimesText(const tessaly::ArchiveHit& hit, std::size_t segment) {
    if (segment >= hit.segments.size()) return QString();
    const tessaly::HitSegment& s = hit.segments[segment];
    // By seconds when the reference has presentation times, otherwise by frame at the hit's own
    // rate.
    return rangeText(momentText(hit.referenceTimed, s.startRefSeconds, s.startRef, hit.meta.fps),
                     momentText(hit.referenceTimed, s.endRefSeconds, s.endRef, hit.meta.fps));
}

QString ArchiveSearchModel::queryTimesText(const tessaly::ArchiveHit& hit, std::size_t segment) const {
    if (segment >= hit.segments.size()) return QString();
    const tessaly::HitSegment& s = hit.segments[segment];
    // Query frames use the rate the finished search recorded for the query.
    return rangeText(momentText(hit.queryTimed, s.startQuerySeconds, s.startQuery, lastQueryFps),
                     momentText(hit.queryTimed, s.endQuerySeconds, s.endQuery, lastQueryFps));
}

QString ArchiveSearchModel::segmentsText(const tessaly::ArchiveHit& hit) const {
    QStringList lines;
    // Numbered from 1, one line per segment, in the hit's own order.
    for (std::size_t i = 0; i < hit.segments.size(); ++i)
        lines << QStringLiteral("%1. kontrolní %2, analyzované %3, jistota %4")
                     .arg(i + 1)
                     .arg(referenceTimesText(hit, i), queryTimesText(hit, i),
                          czech().toString(hit.segments[i].confidence, 'f', 2));
    return lines.join(QLatin1Char('\n'));
}
