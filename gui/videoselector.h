#pragma once

#include "comparison/ComparisonPipeline.h"
#include "video/VideoSequence.h"
#include "documents/VideoSequenceData.h"
#include "analysis/VideoAnalysis.h"
#include "analysis/VideoSequenceDataSource.h"
#include "session/OpenedVideo.h"

#include <QMetaType>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>
#include <QWidget>

#include <atomic>
#include <climits>
#include <functional>
#include <map>
#include <string>
#include <memory>
#include <mutex>
#include <vector>

#include <opencv2/core.hpp>

// One video opened in a selector. Its analysis runs on a worker thread while the interface
// thread reads its status, item data and progress.
class VideoSelectorItem {
public:
    enum Status : int { LOADED = 0, LOADING = 1, FAILED = 3 };

    explicit VideoSelectorItem(const QString& name);
    virtual ~VideoSelectorItem();
    VideoSelectorItem(const VideoSelectorItem&) = delete;
    VideoSelectorItem& operator=(const VideoSelectorItem&) = delete;

    // Analyses the video; sets status and item data.
    virtual void load() = 0;
    // Percent 0..100, or -1 when there is nothing to report.
    virtual int getProgress() = 0;
    // Asks a running (or the next) analysis to give up soon; it then ends FAILED.
    virtual void cancel() = 0;

    QString getName() const;

    int getStatus() const;
    void setStatus(int newStatus);

    // Why the last analysis failed, as the core put it; empty unless the entry is FAILED.
    QString getErrorMessage() const;
    void setErrorMessage(const QString& message);

    // The item data of the last successful analysis; null unless the entry is LOADED.
    OpenedVideoPtr getItemData() const;

    // Hands over every item data record this entry ever published (the current one and those
    // replaced by later analyses), so that the owner can keep them alive after the entry is
    // gone. Only to be called while no analysis of the entry runs.
    std::vector<OpenedVideoPtr> takeAllItemData();

protected:
    // Replaces the published item data. The previous record is retired, not destroyed: a
    // receiver of selectionChanged may still hold its address.
    void publishItemData(OpenedVideoPtr data);

    QString name;

private:
    std::atomic<int> status{LOADING};
    // Published by the analysing thread, read by the interface: std::atomic_load/atomic_store.
    OpenedVideoPtr itemData;
    std::vector<OpenedVideoPtr> retiredItemData;
    // Written by the analysing thread, read by the interface thread.
    mutable QMutex errorMutex;
    QString errorMessage;
};

// An entry for a video file on this computer.
class VideoSelectorItemPc : public VideoSelectorItem {
public:
    // Analysed with the first registered method's analysis for descriptor kind `descriptorType`.
    explicit VideoSelectorItemPc(const QString& path, int descriptorType = tessaly::FrameDescriptor::COLHIST);
    ~VideoSelectorItemPc() override;

    void load() override;
    int getProgress() override;
    void cancel() override;

    QString getPath() const { return path; }

private:
    void watchWalk(const cv::Ptr<tessaly::VideoSequence>& walked);
    void fail(const QString& message);

    QString path;
    cv::Ptr<tessaly::VideoSequenceDataSource> dataSource;
    QMutex mutex;
    // The sequence being walked, if any; guarded by mutex.
    cv::Ptr<tessaly::VideoSequence> sequence;
    bool cancelRequested = false;
};

// Polls the progress of one entry until asked to stop.
class VideoSelectorWatcherThread : public QThread {
    Q_OBJECT
public:
    explicit VideoSelectorWatcherThread(VideoSelectorItem* item, int interval = 100);

    // Ends the polling loop at once, also in the middle of a sleep.
    void stop();
    // QThread::wait, after which everything the thread did is visible to the caller.
    bool waitUntilFinished(unsigned long timeoutMs = ULONG_MAX);

signals:
    void progressChanged(int progress);

protected:
    void run() override;

private:
    VideoSelectorItem* item;
    int interval;
    int lastProgress = -1;
    std::atomic<bool> stopRequested{false};
    QMutex sleepMutex;
    QWaitCondition wakeUp;
};

// Runs one analysis of one entry, with a watcher beside it.
class VideoSelectorWorkerThread : public QThread {
    Q_OBJECT
public:
    explicit VideoSelectorWorkerThread(VideoSelectorItem* item);

    VideoSelectorItem* getItem() const { return item; }
    // QThread::wait, after which everything the analysis did is visible to the caller.
    bool waitUntilFinished(unsigned long timeoutMs = ULONG_MAX);

signals:
    void itemStatusChanged(VideoSelectorItem* item);
    void itemProgressChanged(VideoSelectorItem* item, int progress);
    // The last thing the thread body does, after the watcher has stopped: whoever frees the
    // worker or its entry waits for this rather than for QThread::finished, which Qt emits from
    // the thread after its body is over.
    void analysisEnded();

public slots:
    void on_watcher_progressChanged(int progress);

protected:
    void run() override;

private:
    VideoSelectorItem* item;
    VideoSelectorWatcherThread* watcher = nullptr;
};

Q_DECLARE_METATYPE(VideoSelectorItem*)

// Opens videos for one side of the comparison and shows the state of the current one.
//
// Lifetime rule: entries and their threads belong to the selector. Closing an entry that is
// being analysed cancels the analysis; the entry is freed once its threads have finished. Every
// item data record the selector has published stays valid until the selector is destroyed.
class VideoSelector : public QWidget {
    Q_OBJECT
public:
    class Form;

    explicit VideoSelector(QWidget* parent = nullptr);
    ~VideoSelector() override;

    OpenedVideoPtr currentItemData() const;
    void setDialogCaption(const QString& caption);

    // Opens a video as if it had been chosen in the file dialog. A file that already has an
    // entry is not opened again: its entry becomes the current one.
    void importFile(const QString& path);
    // The filters the file dialog offers: videos, sequence data documents, all files.
    static QStringList fileDialogFilters();

    // The video of `data` failed after it was loaded (its file disappeared, a frame cannot be
    // decoded): its entry turns to the error page with the reason, where "Opakovat" analyses it
    // again, and the selection is reported empty while the entry is the current one.
    void reportFailure(const OpenedVideo* data, const QString& reason);

    int itemCount() const { return static_cast<int>(items.size()); }
    VideoSelectorItem* itemAt(int index) const;
    // Analyses still running, including those of closed entries that are winding down.
    int runningAnalyses() const { return static_cast<int>(workers.size()); }

    static QString formatDuration(int seconds);
    // The duration part of the "-délka:" line; "--:--:--" when the frame rate gives none.
    static QString durationText(const tessaly::VideoSequence::Meta& meta);

    // Reports from the workers. Connected explicitly (not by name, there is no child called
    // "worker"); they are plain members so that the by-name connection does not warn about them.
    void on_worker_itemStatusChanged(VideoSelectorItem* item);
    void on_worker_itemProgressChanged(VideoSelectorItem* item, int progress);

signals:
    void selectionChanged(OpenedVideo* itemData);

private slots:
    void on_btnImportKv_clicked();
    void on_btnImportPc_clicked();
    void on_btnReload_clicked();
    void on_btnClose_clicked();
    void on_cmbVideos_currentIndexChanged(int index);

private:
    void addItem(VideoSelectorItem* item, bool select);
    void closeItem(int index);
    void refreshItem(VideoSelectorItem* item);
    void showItem(VideoSelectorItem* item);
    void showInfo(VideoSelectorItem* item);
    void showProgress(VideoSelectorItem* item);
    void showError(VideoSelectorItem* item);
    void showPage(QWidget* page);
    int indexOfPath(const QString& path) const;
    void elideEntryNames();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    VideoSelectorWorkerThread* createWorker(VideoSelectorItem* item);
    void onWorkerFinished(VideoSelectorWorkerThread* worker);
    bool isAnalysing(const VideoSelectorItem* item) const;
    void dispose(VideoSelectorItem* item);
    VideoSelectorItem* currentItem() const;

    Form* ui;
    std::vector<VideoSelectorItem*> items;
    QString dialogCaption;
    int descriptorType;

    std::vector<VideoSelectorWorkerThread*> workers;
    // Closed entries whose analysis is still winding down.
    std::vector<VideoSelectorItem*> closingItems;
    // Item data of closed entries and replaced analyses, kept for receivers of selectionChanged.
    std::vector<OpenedVideoPtr> retiredItemData;
};
