#pragma once

#include "OpenedVideo.h"
#include "archive/ArchiveSearch.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QThread;
class QTimer;

// A search of an archive folder with the query video on screen, without any widget: which
// archive is open, the search that runs on a thread of its own (first the query's robust
// analysis, when the video has none yet, then the archive's search), and the hits it found,
// best first. Everything it has to say comes as Czech sentences through its signals.
class ArchiveSearchModel : public QObject {
    Q_OBJECT
public:
    explicit ArchiveSearchModel(QObject* parent = nullptr);
    // Stops a running search and waits for its thread.
    ~ArchiveSearchModel() override;

    // Opens an archive folder for the searches that follow, stopping a search of the previous
    // one and forgetting its hits. On failure the archive is closed and `failed` says why.
    bool open(const QString& folder);
    bool isOpen() const { return !archiveFolder.isEmpty(); }
    QString folder() const { return archiveFolder; }
    // What the catalogue held when the archive was opened: searchable videos and their hours.
    int searchableVideos() const { return videoCount; }
    double searchableHours() const { return videoHours; }
    // "Archiv: NAME · 12 videí · 3,5 h"
    QString archiveText() const;

    // Starts a search for the query at the sensitivity the robust method compares with. The
    // query's robust analysis is reused when it has been made, otherwise made now (and kept by
    // the query for its comparisons). False, with `failed`, when no search can start: no
    // archive, no query, or a query that is a document of another method; also false while a
    // search runs. The search holds the query until it ends.
    bool search(OpenedVideoPtr query, double sensitivity);
    // Asks a running search to give up; `searchCancelled` follows once its thread has ended.
    void cancel();
    bool isSearching() const { return thread != nullptr; }

    // The last finished search: its hits best first, the parts of the archive it could not
    // read (one Czech sentence each), the query and the sensitivity it ran with.
    const std::vector<tessaly::ArchiveHit>& hits() const { return foundHits; }
    const QStringList& problems() const { return foundProblems; }
    const OpenedVideoPtr& searchedQuery() const { return lastQuery; }
    double searchedSensitivity() const { return lastSensitivity; }
    // The line under the list after a search: how many videos share footage with the query, or
    // that none does.
    QString resultText() const;

    // The reference file of hit `index`, when it is still where the archive found it; empty,
    // with the reason in `message`, when it has been moved or deleted since.
    QString referenceOf(int index, QString* message = nullptr) const;

    // The texts of one hit in the list.
    static QString fileNameText(const tessaly::ArchiveHit& hit);
    static QString shareText(const tessaly::ArchiveHit& hit);
    static QString confidenceText(const tessaly::ArchiveHit& hit);
    // The segment a hit's row shows: the most confident, the first of equals.
    static std::size_t bestSegmentOf(const tessaly::ArchiveHit& hit);
    // When segment `segment` of a hit begins and ends in the archived video and in the query,
    // timed as the command line's reports time them (by presentation time where the frame rate
    // would be wrong): "00:00:04.800–00:00:09.600". The query's side needs the last search's
    // query.
    static QString referenceTimesText(const tessaly::ArchiveHit& hit, std::size_t segment);
    QString queryTimesText(const tessaly::ArchiveHit& hit, std::size_t segment) const;
    // Every segment of a hit with its times and confidence, a line each.
    QString segmentsText(const tessaly::ArchiveHit& hit) const;
    static QString problemText(const std::string& problem);

signals:
    void opened(const QString& folder);
    // The archive could not be opened, or a search could not start or failed.
    void failed(const QString& message);
    void searchStarted();
    // While a search runs, a few times a second: percent of the current step (-1 when unknown)
    // and what the step is.
    void progressChanged(int percent, const QString& text);
    void searchFinished();
    void searchCancelled();
    // After searchFinished, searchCancelled or a failure of a running search.
    void searchEnded();

private:
    struct Job;

    void runJob(Job& job);
    void onThreadFinished();
    void reportProgress();
    void stopAndWait();
    QString openFailure(const QString& folder);

    QString archiveFolder;
    int videoCount = 0;
    double videoHours = 0.0;

    QThread* thread = nullptr;
    std::shared_ptr<Job> job;
    QTimer* progressTimer;

    std::vector<tessaly::ArchiveHit> foundHits;
    QStringList foundProblems;
    OpenedVideoPtr lastQuery;
    double lastSensitivity = 0.5;
    double lastQueryFps = 0.0;
    tessaly::SearchStatistics lastStatistics;
};
