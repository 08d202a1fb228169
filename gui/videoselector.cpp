#include "videoselector.h"

#include "session/failuretexts.h"
#include "openingaids.h"

#include "ui_videoselector.h"

#include "util/ExceptionMessage.h"
#include "util/ProgressPercent.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QResizeEvent>
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

class VideoSelector::Form : public Ui::VideoSelector {};

namespace {

// Qt's mutexes and thread joins wait on futexes inside the (uninstrumented) Qt libraries, where
// ThreadSanitizer cannot see them. These marks tell it about the ordering they establish; in
// other builds they cost nothing.
#if defined(__SANITIZE_THREAD__)
void happensBefore(const void* token) { __tsan_release(const_cast<void*>(token)); }
void happensAfter(const void* token) { __tsan_acquire(const_cast<void*>(token)); }
#else
void happensBefore(const void*) {}
void happensAfter(const void*) {}
#endif

// Holds an entry's mutex for one short step; optionally not at all, for the operations that
// run either on their own or inside a stretch that already holds it.
class EntryLock {
public:
    explicit EntryLock(QMutex& mutex, bool lock = true) : mutex(lock ? &mutex : nullptr) {
        if (!this->mutex) return;
        this->mutex->lock();
        happensAfter(this->mutex);
    }
    ~EntryLock() {
        if (!mutex) return;
        happensBefore(mutex);
        mutex->unlock();
    }
    EntryLock(const EntryLock&) = delete;
    EntryLock& operator=(const EntryLock&) = delete;

private:
    QMutex* mutex;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// VideoSelectorItem

VideoSelectorItem::VideoSelectorItem(const QString& name) : name(name) {}

VideoSelectorItem::~VideoSelectorItem() = default;

QString VideoSelectorItem::getName() const { return name; }

int VideoSelectorItem::getStatus() const { return status.load(std::memory_order_acquire); }

// Release order: whoever sees LOADED also sees the item data published before it.
void VideoSelectorItem::setStatus(int newStatus) {
    status.store(newStatus, std::memory_order_release);
}

QString VideoSelectorItem::getErrorMessage() const {
    QMutexLocker guard(&errorMutex);
    return errorMessage;
}

void VideoSelectorItem::setErrorMessage(const QString& message) {
    QMutexLocker guard(&errorMutex);
    errorMessage = message;
}

OpenedVideoPtr VideoSelectorItem::getItemData() const {
    if (getStatus() != LOADED) return nullptr;
    return std::atomic_load_explicit(&itemData, std::memory_order_acquire);
}

void VideoSelectorItem::publishItemData(OpenedVideoPtr data) {
    OpenedVideoPtr previous = std::atomic_exchange_explicit(&itemData, std::move(data), std::memory_order_acq_rel);
    if (previous) retiredItemData.push_back(std::move(previous));
}

std::vector<OpenedVideoPtr> VideoSelectorItem::takeAllItemData() {
    std::vector<OpenedVideoPtr> all = std::move(retiredItemData);
    retiredItemData.clear();
    if (OpenedVideoPtr current = std::atomic_exchange_explicit(&itemData, OpenedVideoPtr(), std::memory_order_acq_rel))
        all.push_back(std::move(current));
    return all;
}

// ---------------------------------------------------------------------------------------------
// VideoSelectorItemPc

VideoSelectorItemPc::VideoSelectorItemPc(const QString& path, int descriptorType)
    : VideoSelectorItem(path),
      path(path),
      dataSource(tessaly::matchingMethods().list().front()->dataSource(descriptorType)) {}

VideoSelectorItemPc::~VideoSelectorItemPc() = default;

// The watcher and the interface read the sequence's published progress and may ask it to stop;
// they never wait for the decoder.
void VideoSelectorItemPc::watchWalk(const cv::Ptr<tessaly::VideoSequence>& walked) {
    EntryLock guard(mutex);
    sequence = walked;
    if (sequence && cancelRequested) sequence->requestStop();
}

// Videos and documents take the same path as on the command line (tessaly::analyseFile), so
// that both front ends report the same lengths and frame numbers.
void VideoSelectorItemPc::load() {
    setStatus(LOADING);
    setErrorMessage(QString());
    try {
        {
            EntryLock guard(mutex);
            publishItemData(nullptr);
        }
        const tessaly::VideoAnalysis analysis = tessaly::analyseFile(
            path.toStdString(), *dataSource, [this](const cv::Ptr<tessaly::VideoSequence>& walked) { watchWalk(walked); });
        publishItemData(std::make_shared<OpenedVideo>(path, analysis.data, analysis.announcedLength));
        setStatus(LOADED);
    } catch (...) {
        fail(currentLoadFailureText(path));
    }
}

void VideoSelectorItemPc::fail(const QString& message) {
    setErrorMessage(message);
    setStatus(FAILED);
}

int VideoSelectorItemPc::getProgress() {
    EntryLock guard(mutex);
    if (!sequence) return -1;
    const int frameCount = sequence->getPublishedFrameCount();
    if (frameCount <= 0) return -1;
    // The published position is the index of the frame last grabbed; the capture's next-frame
    // index is one more.
    return tessaly::progressPercent(sequence->getPublishedPosition() + 1LL, frameCount, tessaly::PercentRounding::Up);
}

void VideoSelectorItemPc::cancel() {
    EntryLock guard(mutex);
    cancelRequested = true;
    if (sequence) sequence->requestStop();
}

// ---------------------------------------------------------------------------------------------
// VideoSelectorWatcherThread

VideoSelectorWatcherThread::VideoSelectorWatcherThread(VideoSelectorItem* item, int interval)
    : item(item), interval(interval) {}

void VideoSelectorWatcherThread::stop() {
    stopRequested.store(true, std::memory_order_release);
    QMutexLocker guard(&sleepMutex);
    wakeUp.wakeAll();
}

void VideoSelectorWatcherThread::run() {
    lastProgress = -1;
    while (!stopRequested.load(std::memory_order_acquire)) {
        const int progress = item->getProgress();
        if (progress != lastProgress) {
            emit progressChanged(progress);
            lastProgress = progress;
        }
        // Checked again under the sleep mutex, so that a stop between the two is not missed.
        QMutexLocker guard(&sleepMutex);
        if (!stopRequested.load(std::memory_order_acquire))
            wakeUp.wait(&sleepMutex, static_cast<unsigned long>(interval));
    }
    happensBefore(this);
}

bool VideoSelectorWatcherThread::waitUntilFinished(unsigned long timeoutMs) {
    if (!wait(timeoutMs)) return false;
    happensAfter(this);
    return true;
}

// ---------------------------------------------------------------------------------------------
// VideoSelectorWorkerThread

VideoSelectorWorkerThread::VideoSelectorWorkerThread(VideoSelectorItem* item) : item(item) {}

void VideoSelectorWorkerThread::on_watcher_progressChanged(int progress) {
    emit itemProgressChanged(item, progress);
}

void VideoSelectorWorkerThread::run() {
    watcher = new VideoSelectorWatcherThread(item, 100);
    // This object lives in the interface thread, so the watcher's reports are queued there.
    connect(watcher, &VideoSelectorWatcherThread::progressChanged, this,
            &VideoSelectorWorkerThread::on_watcher_progressChanged);
    watcher->start();

    try {
        item->load();
    } catch (...) {
        // Nothing may leave a thread body.
        item->setErrorMessage(QStringLiteral("Neznámá chyba."));
        item->setStatus(VideoSelectorItem::FAILED);
    }
    emit itemStatusChanged(item);

    watcher->stop();
    watcher->waitUntilFinished();
    delete watcher;
    watcher = nullptr;
    emit analysisEnded();
    happensBefore(this);
}

bool VideoSelectorWorkerThread::waitUntilFinished(unsigned long timeoutMs) {
    if (!wait(timeoutMs)) return false;
    happensAfter(this);
    return true;
}

// ---------------------------------------------------------------------------------------------
// VideoSelector

VideoSelector::VideoSelector(QWidget* parent)
    : QWidget(parent), ui(new Form), descriptorType(tessaly::FrameDescriptor::COLHIST) {
    qRegisterMetaType<VideoSelectorItem*>("VideoSelectorItem*");
    qRegisterMetaType<OpenedVideo*>("OpenedVideo*");

    ui->setupUi(this);
    addOpeningAids(this, ui->btnImportPc, [this](const QString& path) { importFile(path); });

    ui->lstInfo->clear();
    ui->lstInfo->show();
    ui->frmProgress->hide();
    ui->frmError->hide();

    ui->btnImportKv->setToolTip(tr("Načíst video ze serveru Kestrava"));
    ui->btnImportPc->setToolTip(tr("Načíst video z tohoto počítače"));
    dialogCaption = tr("Otevřít video");
    ui->btnImportKv->hide();
    // The combo box shows file names elided in the middle, re-elided whenever its width changes.
    ui->cmbVideos->installEventFilter(this);
}

VideoSelector::~VideoSelector() {
    // Removing children must not reach the slots of a half-destroyed selector.
    ui->cmbVideos->blockSignals(true);
    for (VideoSelectorWorkerThread* worker : workers) {
        worker->disconnect(this);
        worker->getItem()->cancel();
    }
    for (VideoSelectorWorkerThread* worker : workers) {
        worker->waitUntilFinished();
        delete worker;
    }
    workers.clear();
    for (VideoSelectorItem* item : items) delete item;
    for (VideoSelectorItem* item : closingItems) delete item;
    delete ui;
}

OpenedVideoPtr VideoSelector::currentItemData() const {
    VideoSelectorItem* item = currentItem();
    return item ? item->getItemData() : nullptr;
}

void VideoSelector::setDialogCaption(const QString& caption) { dialogCaption = caption; }

VideoSelectorItem* VideoSelector::itemAt(int index) const {
    if (index < 0 || index >= itemCount()) return nullptr;
    return items[static_cast<size_t>(index)];
}

VideoSelectorItem* VideoSelector::currentItem() const {
    return itemAt(ui->cmbVideos->currentIndex());
}

QString VideoSelector::formatDuration(int seconds) {
    const int hours = seconds / 3600;
    const int minutes = (seconds / 60) % 60;
    const int secs = seconds % 60;
    return QStringLiteral("%1:%2:%3")
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(secs, 2, 10, QLatin1Char('0'));
}

// A frame rate of 0 (or a broken one) gives no duration at all rather than a division by zero.
QString VideoSelector::durationText(const tessaly::VideoSequence::Meta& meta) {
    const QString unknown = QStringLiteral("--:--:--");
    if (!(meta.fps > 0.0) || !std::isfinite(meta.fps) || meta.length < 0) return unknown;
    const double seconds = std::trunc(meta.length / meta.fps);
    if (!(seconds <= std::numeric_limits<int>::max())) return unknown;
    return VideoSelector::formatDuration(static_cast<int>(seconds));
}

void VideoSelector::on_btnImportKv_clicked() {}

namespace {

const char* const LAST_FOLDER_KEY = "selector/lastFolder";

}  // namespace

QStringList VideoSelector::fileDialogFilters() {
    return {tr("Videa (*.mp4 *.m4v *.mov *.avi *.mkv *.webm *.mpg *.mpeg *.ts *.wmv *.flv *.ogv *.3gp)"),
            tr("Datové dokumenty (*.yml *.yaml *.xml)"), tr("Všechny soubory (*)")};
}

void VideoSelector::on_btnImportPc_clicked() {
    QSettings settings;
    const QString folder = settings.value(LAST_FOLDER_KEY).toString();
    const QString path =
        QFileDialog::getOpenFileName(this, dialogCaption, folder, fileDialogFilters().join(QStringLiteral(";;")));
    if (path.isEmpty()) return;
    settings.setValue(LAST_FOLDER_KEY, QFileInfo(path).absolutePath());
    importFile(path);
}

int VideoSelector::indexOfPath(const QString& path) const {
    const QString wanted = QFileInfo(path).absoluteFilePath();
    for (int i = 0; i < itemCount(); ++i)
        if (QFileInfo(items[static_cast<size_t>(i)]->getName()).absoluteFilePath() == wanted) return i;
    return -1;
}

void VideoSelector::importFile(const QString& path) {
    if (path.isEmpty()) return;
    rememberOpenedFile(this, path);
    const int existing = indexOfPath(path);
    if (existing >= 0) {
        // A second analysis of the same file would only give a second, identical entry.
        if (existing == ui->cmbVideos->currentIndex())
            showItem(items[static_cast<size_t>(existing)]);
        else
            ui->cmbVideos->setCurrentIndex(existing);
        return;
    }
    VideoSelectorItem* item = new VideoSelectorItemPc(path, descriptorType);
    VideoSelectorWorkerThread* worker = createWorker(item);
    addItem(item, true);
    worker->start();
}

bool VideoSelector::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->cmbVideos && event->type() == QEvent::Resize) elideEntryNames();
    return QWidget::eventFilter(watched, event);
}

// The file name is what tells entries apart, so it is kept whole as long as it fits and loses
// its middle rather than its end when it does not; the full path is in the tooltips.
void VideoSelector::elideEntryNames() {
    QComboBox* combo = ui->cmbVideos;
    // Room left for the text beside the arrow and the frame.
    const int room = std::max(40, combo->width() - 36);
    for (int i = 0; i < combo->count() && i < itemCount(); ++i) {
        const QString name = QFileInfo(items[static_cast<size_t>(i)]->getName()).fileName();
        combo->setItemText(i, combo->fontMetrics().elidedText(name, Qt::ElideMiddle, room));
    }
}

void VideoSelector::on_btnReload_clicked() {
    VideoSelectorItem* item = currentItem();
    // One analysis per entry at a time: a second one would race the first for the entry.
    if (!item || isAnalysing(item)) return;
    // The entry shows its progress again until the new analysis ends.
    item->setStatus(VideoSelectorItem::LOADING);
    createWorker(item)->start();
    showItem(item);
}

void VideoSelector::reportFailure(const OpenedVideo* data, const QString& reason) {
    if (!data) return;
    for (VideoSelectorItem* item : items) {
        if (item->getItemData().get() != data || isAnalysing(item)) continue;
        item->setErrorMessage(reason);
        item->setStatus(VideoSelectorItem::FAILED);
        if (item != currentItem()) return;
        showError(item);
        emit selectionChanged(nullptr);
        return;
    }
}

void VideoSelector::on_btnClose_clicked() { closeItem(ui->cmbVideos->currentIndex()); }

void VideoSelector::on_cmbVideos_currentIndexChanged(int index) {
    if (index < 0) {
        ui->cmbVideos->setToolTip(QString());
        emit selectionChanged(nullptr);
        return;
    }
    if (VideoSelectorItem* item = itemAt(index)) {
        ui->cmbVideos->setToolTip(item->getName());
        showItem(item);
    }
}

void VideoSelector::on_worker_itemStatusChanged(VideoSelectorItem* item) { refreshItem(item); }

void VideoSelector::on_worker_itemProgressChanged(VideoSelectorItem* item, int) {
    // The page asks the entry itself; the reported value may already be stale.
    refreshItem(item);
}

void VideoSelector::addItem(VideoSelectorItem* item, bool select) {
    items.push_back(item);
    ui->cmbVideos->addItem(QIcon(), QFileInfo(item->getName()).fileName(), QVariant());
    ui->cmbVideos->setItemData(ui->cmbVideos->count() - 1, item->getName(), Qt::ToolTipRole);
    elideEntryNames();
    if (select) ui->cmbVideos->setCurrentIndex(ui->cmbVideos->count() - 1);
}

void VideoSelector::closeItem(int index) {
    const int current = ui->cmbVideos->currentIndex();
    if (index == current) {
        int next = -1;
        if (current > 0)
            next = current - 1;
        else if (current + 1 < ui->cmbVideos->count())
            next = current + 1;
        if (next < 0) {
            ui->lstInfo->clear();
            showPage(ui->lstInfo);
        } else {
            ui->cmbVideos->setCurrentIndex(next);
        }
    }
    if (VideoSelectorItem* item = itemAt(index)) {
        // Entries first, so that the combo box's index report already finds them shifted.
        items.erase(items.begin() + index);
        ui->cmbVideos->removeItem(index);
        dispose(item);
    }
}

void VideoSelector::refreshItem(VideoSelectorItem* item) {
    VideoSelectorItem* current = currentItem();
    if (current && current == item) showItem(item);
}

void VideoSelector::showItem(VideoSelectorItem* item) {
    switch (item->getStatus()) {
    case VideoSelectorItem::LOADED:
        showInfo(item);
        if (OpenedVideoPtr data = item->getItemData()) emit selectionChanged(data.get());
        break;
    case VideoSelectorItem::LOADING:
        showProgress(item);
        break;
    default:
        showError(item);
        break;
    }
}

void VideoSelector::showInfo(VideoSelectorItem* item) {
    ui->lstInfo->clear();
    const OpenedVideoPtr data = item ? item->getItemData() : nullptr;
    if (data) {
        // The frames the file holds; the analysis itself ends a frame before the container's last.
        tessaly::VideoSequence::Meta meta = data->getSequenceData()->getMeta();
        const int read = meta.length;
        meta.length = data->frameCountShown();
        const bool fromThisComputer = dynamic_cast<VideoSelectorItemPc*>(item) != nullptr;
        ui->lstInfo->addItem(fromThisComputer ? tr("Z tohoto počítače")
                                              : tr("Ze serveru Kestrava"));
        ui->lstInfo->addItem(tr("Délka: %1 (%2 snímků)")
                                 .arg(durationText(meta))
                                 .arg(meta.length));
        ui->lstInfo->addItem(tr("Snímků za sekundu: %1").arg(QString::number(meta.fps, 'g', 6)));
        const int announced = data->getAnnouncedLength();
        if (announced > meta.length)
            ui->lstInfo->addItem(tr("Přečteno jen %1 z %2 ohlášených snímků").arg(read).arg(announced));
    }
    showPage(ui->lstInfo);
}

void VideoSelector::showProgress(VideoSelectorItem* item) {
    // An entry whose video is not open yet has no progress; it shows 0 rather than the
    // percentage some other entry left on the bar.
    const int progress = item ? item->getProgress() : 0;
    ui->progressBar->setValue(std::max(progress, 0));
    showPage(ui->frmProgress);
}

void VideoSelector::showError(VideoSelectorItem* item) {
    const QString reason = item ? item->getErrorMessage() : QString();
    ui->lblErrorReason->setText(reason);
    // The page is a few lines high: a longer reason can still be read whole.
    ui->lblErrorReason->setToolTip(reason);
    ui->lblErrorReason->setVisible(!reason.isEmpty());
    ui->btnReload->setEnabled(item && !isAnalysing(item));
    ui->btnClose->setEnabled(item != nullptr);
    showPage(ui->frmError);
}

void VideoSelector::showPage(QWidget* page) {
    if (!page->isHidden()) return;
    page->show();
    for (QWidget* other : {static_cast<QWidget*>(ui->lstInfo), static_cast<QWidget*>(ui->frmProgress),
                           static_cast<QWidget*>(ui->frmError)}) {
        if (other != page) other->hide();
    }
}

VideoSelectorWorkerThread* VideoSelector::createWorker(VideoSelectorItem* item) {
    auto* worker = new VideoSelectorWorkerThread(item);
    connect(worker, &VideoSelectorWorkerThread::itemStatusChanged, this,
            &VideoSelector::on_worker_itemStatusChanged);
    connect(worker, &VideoSelectorWorkerThread::itemProgressChanged, this,
            &VideoSelector::on_worker_itemProgressChanged);
    // Queued behind the worker's own reports, so every report has arrived when this runs.
    connect(worker, &VideoSelectorWorkerThread::analysisEnded, this,
            [this, worker] { onWorkerFinished(worker); });
    workers.push_back(worker);
    return worker;
}

void VideoSelector::onWorkerFinished(VideoSelectorWorkerThread* worker) {
    auto found = std::find(workers.begin(), workers.end(), worker);
    if (found == workers.end()) return;
    workers.erase(found);
    worker->waitUntilFinished();  // only the return from the thread body is left
    VideoSelectorItem* item = worker->getItem();
    delete worker;
    // "Opakovat" waits for the analysis to be over, which the error page came before.
    if (item == currentItem()) ui->btnReload->setEnabled(!isAnalysing(item));

    auto closing = std::find(closingItems.begin(), closingItems.end(), item);
    if (closing != closingItems.end() && !isAnalysing(item)) {
        closingItems.erase(closing);
        dispose(item);
    }
}

bool VideoSelector::isAnalysing(const VideoSelectorItem* item) const {
    return std::any_of(workers.begin(), workers.end(),
                       [item](const VideoSelectorWorkerThread* w) { return w->getItem() == item; });
}

// Frees a closed entry once nothing runs for it any more; its item data stays with the selector.
void VideoSelector::dispose(VideoSelectorItem* item) {
    item->cancel();
    if (isAnalysing(item)) {
        if (std::find(closingItems.begin(), closingItems.end(), item) == closingItems.end())
            closingItems.push_back(item);
        return;
    }
    for (auto& data : item->takeAllItemData()) retiredItemData.push_back(std::move(data));
    delete item;
}
