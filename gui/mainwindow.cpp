#include "mainwindow.h"

#include "archivesearchpanel.h"
#include "cvvideoplayer.h"
#include "savenames.h"
#include "paramscontroller.h"
#include "progressindicator.h"
#include "similaritytimeline.h"
#include "ui_mainwindow.h"
#include "videocontrols.h"
#include "videoselector.h"

#include "report/ComparisonReport.h"
#include "session/ArchiveSearchModel.h"

#include <QDebug>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QMessageBox>
#include <QResizeEvent>
#include <QSaveFile>
#include <QScreen>
#include <QSettings>

#include <algorithm>
#include <exception>
#include <sstream>

using tessaly::TimelineItem;

class MainWindow::Form : public Ui::MainWindow {};

// Read on the interface thread, so that no comparison ever touches a widget.
tessaly::ComparisonSettings comparisonSettingsOf(const ParamsController* params) {
    tessaly::ComparisonSettings settings;
    if (params) {
        settings.method = params->method();
        settings.sensitivity = params->sensitivity();
        settings.maxDeviation = params->maxDeviation();
        settings.similarityThreshold = params->similarityThreshold();
        settings.minLength = params->minLength();
    }
    return settings;
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui(new Form), comparison(new ComparisonSession(this)) {
    ui->setupUi(this);

    ui->controlsMain->setEnabled(false);
    ui->controlsRef->setEnabled(false);
    ui->controlsQry->setEnabled(false);

    ui->timelineLocalRef->setHighlightCurrent(false);
    ui->timelineLocalQry->setHighlightCurrent(false);
    ui->timelineRef->setSide(SimilarityTimeline::REFERENCE);
    ui->timelineQry->setSide(SimilarityTimeline::QUERY);
    ui->timelineLocalRef->setSide(SimilarityTimeline::REFERENCE);
    ui->timelineLocalQry->setSide(SimilarityTimeline::QUERY);

    progress = new ProgressIndicator(ui->centralWidget);
    progress->setObjectName(QStringLiteral("comparisonOverlay"));
    ui->selectorRef->setDialogCaption(QStringLiteral("Otevřít kontrolní video"));
    ui->selectorQry->setDialogCaption(QStringLiteral("Otevřít analyzované video"));
    progress->setText(QStringLiteral("Porovnávám videa..."));

    comparison->setSettings(comparisonSettingsOf(ui->paramsController));
    connectSession();
    setUpArchiveSearch();
    connect(ui->selectorRef, &VideoSelector::selectionChanged, this, &MainWindow::onSelectionChanged);
    connect(ui->selectorQry, &VideoSelector::selectionChanged, this, &MainWindow::onSelectionChanged);
    connect(ui->timelineRef, &SimilarityTimeline::segmentClicked, this, &MainWindow::on_timelineRef_cursorMoved);
    connect(ui->timelineQry, &SimilarityTimeline::segmentClicked, this, &MainWindow::on_timelineQry_cursorMoved);
    connect(ui->timelineLocalRef, &SimilarityTimeline::segmentClicked, this,
            &MainWindow::on_timelineLocalRef_cursorMoved);
    connect(ui->timelineLocalQry, &SimilarityTimeline::segmentClicked, this,
            &MainWindow::on_timelineLocalQry_cursorMoved);
    SimilarityTimeline::linkViews(ui->timelineRef, ui->timelineQry);
    // Keys given to a player (a click on its picture) act on its side as its buttons do.
    connect(ui->playerRef, &CvVideoPlayer::commandRequested, ui->controlsRef, &VideoControls::perform);
    connect(ui->playerQry, &CvVideoPlayer::commandRequested, ui->controlsQry, &VideoControls::perform);
    ui->timelineRef->setCaption(QStringLiteral("kontrolní video"));
    ui->timelineQry->setCaption(QStringLiteral("analyzované video"));
    // setupUi has already connected this pair by name. A unique connection makes the second one
    // a no-op, so every release of the slider reaches the slot exactly once.
    connect(ui->paramsController, SIGNAL(paramValueChanged()), this, SLOT(on_paramsController_paramValueChanged()),
            Qt::UniqueConnection);
    connect(ui->paramsController, SIGNAL(methodChanged()), this, SLOT(on_paramsController_methodChanged()),
            Qt::UniqueConnection);

    installEventFilter(this);
    resize(firstSize());
    updateActions();
    ui->lblLegend->setText(legendText());
    ui->lblLegend->setTextFormat(Qt::RichText);
    // Until a result fills the bars there are no colours to explain.
    ui->lblLegend->hide();

    ui->selectorRef->setFocusPolicy(Qt::NoFocus);
    ui->selectorQry->setFocusPolicy(Qt::NoFocus);
    ui->controlsRef->setFocusPolicy(Qt::NoFocus);
    ui->controlsQry->setFocusPolicy(Qt::NoFocus);
    ui->controlsMain->setFocusPolicy(Qt::NoFocus);
}

MainWindow::~MainWindow() {
    // The selectors wind their analyses down when the base class destroys them; by then the
    // form is gone, so nothing they report may reach this window any more. The session goes
    // first, its playback and comparisons stopped, while the selectors' records still live; so
    // does an archive search, which may be analysing the query.
    delete archivePanel;
    archivePanel = nullptr;
    ui->selectorRef->disconnect(this);
    ui->selectorQry->disconnect(this);
    comparison->disconnect(this);
    delete comparison;
    comparison = nullptr;
    delete ui;
    ui = nullptr;
}

void MainWindow::connectSession() {
    connect(comparison, &ComparisonSession::comparisonStarted, this, &MainWindow::onComparisonStarted);
    connect(comparison, &ComparisonSession::analysisStarted, this, &MainWindow::onAnalysisStarted);
    connect(comparison, &ComparisonSession::comparisonEnded, progress, &QWidget::hide);
    connect(comparison, &ComparisonSession::comparisonFailed, this, &MainWindow::showComparisonError);
    connect(comparison, &ComparisonSession::resultShown, this, &MainWindow::onResultShown);
    connect(comparison, &ComparisonSession::cursorsMoved, this, &MainWindow::showCursors);
    connect(comparison, &ComparisonSession::playbackStarted, this, &MainWindow::onPlaybackStarted);
    connect(comparison, &ComparisonSession::playbackStopped, this, &MainWindow::onPlaybackStopped);
}

// ---- Archive search ----

void MainWindow::setUpArchiveSearch() {
    archivePanel = new ArchiveSearchPanel(
        ui->selectorQry, [this] { return comparisonSettingsOf(ui->paramsController).sensitivity; }, this);
    connect(archivePanel, &ArchiveSearchPanel::hitChosen, this, &MainWindow::showArchiveHit);
    ui->menuFile->addSeparator();
    QAction* open = ui->menuFile->addAction(QStringLiteral("Otevřít archiv…"), archivePanel,
                                            &ArchiveSearchPanel::chooseArchive);
    open->setObjectName(QStringLiteral("actionOpenArchive"));
    QAction* search = ui->menuFile->addAction(QStringLiteral("Hledat v archivu"), archivePanel,
                                              &ArchiveSearchPanel::startSearch);
    search->setObjectName(QStringLiteral("actionSearchArchive"));
    search->setEnabled(false);
    const auto enableSearch = [this, search] { search->setEnabled(archivePanel->model()->isOpen()); };
    connect(archivePanel->model(), &ArchiveSearchModel::opened, search, enableSearch);
    connect(archivePanel->model(), &ArchiveSearchModel::failed, search, enableSearch);
}

void MainWindow::showArchiveHit(const QString& referencePath) {
    // The reference first: while it loads the pair is incomplete, so the change of method
    // below starts no comparison of the previous pair.
    ui->selectorRef->importFile(referencePath);
    ui->paramsController->setMethod(tessaly::ComparisonMethod::Robust);
}

// ---- Comparison ----

void MainWindow::onSelectionChanged() {
    comparison->setSettings(comparisonSettingsOf(ui->paramsController));
    comparison->selectPair(ui->selectorRef->currentItemData(), ui->selectorQry->currentItemData());
    showFirstFrames();
    updateActions();
    setFocus(Qt::OtherFocusReason);
}

void MainWindow::onComparisonStarted() {
    // The window's first resize comes before its layouts have their geometry: place it again.
    placeOverlay();
    progress->setText(QStringLiteral("Porovnávám videa..."));
    progress->show();
}

// A walk takes far longer than the comparison after it; the overlay says why the wait is long.
void MainWindow::onAnalysisStarted() { progress->setText(QStringLiteral("Analyzuji videa pro robustní metodu...")); }

void MainWindow::on_paramsController_paramValueChanged() {
    comparison->changeSensitivity(comparisonSettingsOf(ui->paramsController));
    setFocus(Qt::OtherFocusReason);
}

void MainWindow::on_paramsController_methodChanged() {
    comparison->setSettings(comparisonSettingsOf(ui->paramsController));
    comparison->changeMethod(ui->paramsController->method());
    setFocus(Qt::OtherFocusReason);
}

// Each player shows its video as soon as the video is loaded, without waiting for the other.
void MainWindow::showFirstFrames() {
    const std::pair<CvVideoPlayer*, VideoSelectorItemData*> sides[] = {
        {ui->playerRef, ui->selectorRef->currentItemData()}, {ui->playerQry, ui->selectorQry->currentItemData()}};
    for (const auto& [videoPlayer, item] : sides)
        if (item && videoPlayer->fileName() != item->getPath()) openInPlayer(videoPlayer, item);
    showPositions();
}

void MainWindow::openInPlayer(CvVideoPlayer* videoPlayer, VideoSelectorItemData* item) {
    // A sequence data document holds no pictures.
    if (tessaly::isDataFileName(item->getPath().toStdString())) return;
    try {
        videoPlayer->openVideo(item->getPath());
        videoPlayer->setFrameCount(item->frameCountShown());
    } catch (const std::exception& e) {
        qWarning() << "Cannot show" << item->getPath() << ":" << e.what();
    } catch (...) {
        qWarning() << "Cannot show" << item->getPath();
    }
}

void MainWindow::showPositions() {
    ui->lblPositionRef->setText(ui->playerRef->positionText());
    ui->lblPositionQry->setText(ui->playerQry->positionText());
}

QSize MainWindow::firstSize() const {
    const QSize wanted(1280, 800);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize room = screen ? screen->availableGeometry().size() : wanted;
    return wanted.boundedTo(room).expandedTo(minimumSize());
}

QString MainWindow::legendText() const {
    auto swatch = [](const QColor& colour, const QString& text) {
        return QStringLiteral("<span style=\"color:%1\">&#9632;</span>&nbsp;%2").arg(colour.name(), text.toHtmlEscaped());
    };
    const QString gap = QStringLiteral("&nbsp;&nbsp;&nbsp;");
    return swatch(ui->timelineRef->colorFor(TimelineItem::MATCH), QStringLiteral("shoda nebo záběry navíc")) + gap +
           swatch(ui->timelineRef->colorFor(TimelineItem::GAP_QUERY), QStringLiteral("kontrolnímu videu chybí záběry")) +
           gap +
           swatch(ui->timelineQry->colorFor(TimelineItem::GAP_REF), QStringLiteral("analyzovanému videu chybí záběry")) +
           gap + swatch(ui->timelineRef->colorFor(TimelineItem::GAP_BOTH), QStringLiteral("rozdílné záběry v obou"));
}

QString MainWindow::summaryText(const std::vector<TimelineItem>& items, int refLength, int queryLength) {
    int matches = 0;
    long long refMatched = 0, queryMatched = 0;
    for (const TimelineItem& item : items) {
        if (item.kind != TimelineItem::MATCH) continue;
        ++matches;
        refMatched += item.refEnd - item.refStart + 1;
        queryMatched += item.queryEnd - item.queryStart + 1;
    }
    auto share = [](long long part, int whole) {
        return whole > 0 ? QString::number(std::min(100.0, 100.0 * part / whole), 'f', 0) + QStringLiteral(" %")
                         : QStringLiteral("-- %");
    };
    return QStringLiteral("Shodné úseky: %1 · pokrývají %2 kontrolního videa a %3 analyzovaného videa")
        .arg(matches)
        .arg(share(refMatched, refLength), share(queryMatched, queryLength));
}

QString MainWindow::confidenceText(const std::vector<double>& confidences) {
    if (confidences.empty()) return QString();
    const auto [lowest, highest] = std::minmax_element(confidences.begin(), confidences.end());
    const QLocale czech(QLocale::Czech, QLocale::CzechRepublic);
    if (*highest - *lowest < 0.005) return QStringLiteral(" · jistota %1").arg(czech.toString(*lowest, 'f', 2));
    return QStringLiteral(" · jistota %1 až %2").arg(czech.toString(*lowest, 'f', 2), czech.toString(*highest, 'f', 2));
}

void MainWindow::showComparisonError(const QString& message) {
    if (!errorBox) {
        errorBox = new QMessageBox(QMessageBox::Warning, windowTitle(), QString(), QMessageBox::Ok, this);
        errorBox->setObjectName(QStringLiteral("comparisonErrorBox"));
        errorBox->setAttribute(Qt::WA_DeleteOnClose);
        errorBox->setModal(false);
    }
    errorBox->setText(QStringLiteral("Videa se nepodařilo porovnat."));
    errorBox->setInformativeText(message);
    errorBox->show();
}

void MainWindow::onResultShown() {
    VideoSelectorItemData* ref = comparison->shownReference();
    VideoSelectorItemData* query = comparison->shownQuery();
    const ComparisonSession::Result& result = comparison->shownResult();
    const std::vector<TimelineItem>& items = comparison->items();
    ui->lblLegend->show();
    ui->lblSummary->setText(summaryText(items, result.segments.getRefMeta().length,
                                        result.segments.getQueryMeta().length) +
                            confidenceText(result.confidences));
    if (!items.empty()) {
        for (SimilarityTimeline* timeline :
             {ui->timelineRef, ui->timelineQry, ui->timelineLocalRef, ui->timelineLocalQry}) {
            timeline->setItems(items);
            timeline->setFrameRates(result.segments.getRefMeta().fps, result.segments.getQueryMeta().fps);
            timeline->setCursorPosition(0.0);
        }
        const std::pair<CvVideoPlayer*, VideoSelectorItemData*> players[] = {{ui->playerRef, ref},
                                                                             {ui->playerQry, query}};
        // A player that already shows this video keeps its decoder and its cached frames.
        for (const auto& [videoPlayer, item] : players)
            if (videoPlayer->fileName() != item->getPath()) openInPlayer(videoPlayer, item);
        showCursors();
    }
    ui->controlsMain->setEnabled(true);
    ui->controlsRef->setEnabled(true);
    ui->controlsQry->setEnabled(true);
    progress->hide();
    updateActions();
}

// ---- Showing the cursors ----

void MainWindow::showCursors() {
    const CursorModel& cursors = comparison->cursors();
    if (cursors.empty()) return;
    ui->timelineRef->setCursor(cursors.itemIndex(CursorModel::REF), cursors.fraction(CursorModel::REF));
    ui->timelineQry->setCursor(cursors.itemIndex(CursorModel::QUERY), cursors.fraction(CursorModel::QUERY));
    ui->timelineLocalRef->setCursor(cursors.itemIndex(CursorModel::REF), cursors.fraction(CursorModel::REF));
    ui->timelineLocalQry->setCursor(cursors.itemIndex(CursorModel::QUERY), cursors.fraction(CursorModel::QUERY));
    showPlayerFrames();
}

// Each player follows its own cursor everywhere; a player left on a stale frame would show
// footage the cursor is not on.
void MainWindow::showPlayerFrames() {
    showSideFrame(ui->playerRef, comparison->cursors().frame(CursorModel::REF));
    showSideFrame(ui->playerQry, comparison->cursors().frame(CursorModel::QUERY));
    showPositions();
    checkVideoShown(CursorModel::REF);
    checkVideoShown(CursorModel::QUERY);
}

// A video whose file disappears or whose frame cannot be decoded while it is shown goes to its
// selector's error page with the reason, and playback stops, rather than leaving a player that
// silently stays on an old picture.
void MainWindow::checkVideoShown(Side side) {
    const bool reference = side == CursorModel::REF;
    CvVideoPlayer* videoPlayer = reference ? ui->playerRef : ui->playerQry;
    VideoSelectorItemData* item = reference ? comparison->shownReference() : comparison->shownQuery();
    if (!item || videoPlayer->fileName().isEmpty() || videoPlayer->fileName() != item->getPath()) return;
    QString reason;
    if (!QFileInfo::exists(item->getPath()))
        reason = QStringLiteral("Soubor s videem zmizel: %1").arg(item->getPath());
    else if (videoPlayer->currentFrame() < 0)
        reason = QStringLiteral("Snímek %1 videa se nepodařilo přečíst.").arg(comparison->cursors().frame(side));
    if (reason.isEmpty()) return;
    comparison->stopPlayback();
    (reference ? ui->selectorRef : ui->selectorQry)->reportFailure(item, reason);
}

void MainWindow::showSideFrame(CvVideoPlayer* videoPlayer, int frame) {
    // A decoder failure leaves the last picture on screen; it must not leave the slot.
    try {
        videoPlayer->showFrame(frame);
    } catch (const std::exception& e) {
        qWarning() << "Cannot show a frame:" << e.what();
    } catch (...) {
        qWarning() << "Cannot show a frame.";
    }
}

// ---- Timelines ----

void MainWindow::on_timelineRef_cursorMoved(int segmentIdx, double positionSegment, double) {
    comparison->placeAt(CursorModel::REF, segmentIdx, positionSegment, true);
}
void MainWindow::on_timelineQry_cursorMoved(int segmentIdx, double positionSegment, double) {
    comparison->placeAt(CursorModel::QUERY, segmentIdx, positionSegment, true);
}
void MainWindow::on_timelineLocalRef_cursorMoved(int segmentIdx, double positionSegment, double) {
    comparison->placeAt(CursorModel::REF, segmentIdx, positionSegment, false);
}
void MainWindow::on_timelineLocalQry_cursorMoved(int segmentIdx, double positionSegment, double) {
    comparison->placeAt(CursorModel::QUERY, segmentIdx, positionSegment, false);
}

// ---- Controls: the main row moves both videos, linked; each player's row its own video ----

void MainWindow::on_controlsMain_goToStart() { comparison->toItemStart(CursorModel::REF, true); }
void MainWindow::on_controlsMain_goToEnd() { comparison->toItemEnd(CursorModel::REF, true); }
void MainWindow::on_controlsMain_goBackwards() { comparison->step(CursorModel::REF, -1, true); }
void MainWindow::on_controlsMain_goBackwardsFast() { comparison->step(CursorModel::REF, -10, true); }
void MainWindow::on_controlsMain_goForwards() { comparison->step(CursorModel::REF, 1, true); }
void MainWindow::on_controlsMain_goForwardsFast() { comparison->step(CursorModel::REF, 10, true); }
void MainWindow::on_controlsMain_goToVideoStart() { comparison->toFirstFrame(CursorModel::REF, true); }
void MainWindow::on_controlsMain_goToVideoEnd() { comparison->toLastFrame(CursorModel::REF, true); }

void MainWindow::on_controlsRef_goToStart() { comparison->toItemStart(CursorModel::REF, false); }
void MainWindow::on_controlsRef_goToEnd() { comparison->toItemEnd(CursorModel::REF, false); }
void MainWindow::on_controlsRef_goBackwards() { comparison->step(CursorModel::REF, -1, false); }
void MainWindow::on_controlsRef_goBackwardsFast() { comparison->step(CursorModel::REF, -10, false); }
void MainWindow::on_controlsRef_goForwards() { comparison->step(CursorModel::REF, 1, false); }
void MainWindow::on_controlsRef_goForwardsFast() { comparison->step(CursorModel::REF, 10, false); }
void MainWindow::on_controlsRef_goToVideoStart() { comparison->toFirstFrame(CursorModel::REF, false); }
void MainWindow::on_controlsRef_goToVideoEnd() { comparison->toLastFrame(CursorModel::REF, false); }

void MainWindow::on_controlsQry_goToStart() { comparison->toItemStart(CursorModel::QUERY, false); }
void MainWindow::on_controlsQry_goToEnd() { comparison->toItemEnd(CursorModel::QUERY, false); }
void MainWindow::on_controlsQry_goBackwards() { comparison->step(CursorModel::QUERY, -1, false); }
void MainWindow::on_controlsQry_goBackwardsFast() { comparison->step(CursorModel::QUERY, -10, false); }
void MainWindow::on_controlsQry_goForwards() { comparison->step(CursorModel::QUERY, 1, false); }
void MainWindow::on_controlsQry_goForwardsFast() { comparison->step(CursorModel::QUERY, 10, false); }
void MainWindow::on_controlsQry_goToVideoStart() { comparison->toFirstFrame(CursorModel::QUERY, false); }
void MainWindow::on_controlsQry_goToVideoEnd() { comparison->toLastFrame(CursorModel::QUERY, false); }

// ---- Playback ----

void MainWindow::on_controlsMain_play() { comparison->play(ComparisonSession::PLAY_BOTH); }
void MainWindow::on_controlsRef_play() { comparison->play(ComparisonSession::PLAY_REF); }
void MainWindow::on_controlsQry_play() { comparison->play(ComparisonSession::PLAY_QUERY); }
void MainWindow::on_controlsMain_stop() { comparison->stopPlayback(); }
void MainWindow::on_controlsRef_stop() { comparison->stopPlayback(); }
void MainWindow::on_controlsQry_stop() { comparison->stopPlayback(); }

void MainWindow::onPlaybackStarted(ComparisonSession::PlaybackMode mode) {
    VideoControls* playing = ui->controlsMain;
    if (mode == ComparisonSession::PLAY_REF) playing = ui->controlsRef;
    if (mode == ComparisonSession::PLAY_QUERY) playing = ui->controlsQry;
    for (VideoControls* row : {ui->controlsMain, ui->controlsRef, ui->controlsQry}) row->setEnabled(row == playing);
    playing->setState(VideoControls::PLAYING);
}

void MainWindow::onPlaybackStopped() {
    for (VideoControls* row : {ui->controlsMain, ui->controlsRef, ui->controlsQry}) row->setEnabled(true);
    for (VideoControls* row : {ui->controlsMain, ui->controlsRef, ui->controlsQry}) row->setState(VideoControls::STOPPED);
}

// ---- Keyboard and geometry ----

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    Q_UNUSED(watched);
    if (event->type() != QEvent::KeyRelease) return false;
    switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Space:
        // Whatever plays, Space stops it; only when nothing plays does it start both videos.
        if (comparison->isPlaying())
            comparison->stopPlayback();
        else
            on_controlsMain_play();
        break;
    case Qt::Key_Left:
    case Qt::Key_Comma: on_controlsMain_goBackwards(); break;
    case Qt::Key_Right:
    case Qt::Key_Period: on_controlsMain_goForwards(); break;
    case Qt::Key_Down: on_controlsMain_goBackwardsFast(); break;
    case Qt::Key_Up: on_controlsMain_goForwardsFast(); break;
    case Qt::Key_PageUp: on_controlsMain_goToEnd(); break;
    case Qt::Key_PageDown: on_controlsMain_goToStart(); break;
    case Qt::Key_Home: on_controlsMain_goToVideoStart(); break;
    case Qt::Key_End: on_controlsMain_goToVideoEnd(); break;
    default: break;
    }
    return true;
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    placeOverlay();
    event->accept();
}

// Over the slider, the main timelines and controls and both player columns, not the selectors.
void MainWindow::placeOverlay() {
    const QRect selectors = ui->layoutSelectors->geometry();
    const QRect timelines = ui->layoutTimelines->geometry();
    const QRect players = ui->layoutPlayers->geometry();
    progress->move(selectors.left(), timelines.top());
    progress->resize(players.width(), players.bottom() + 1 - timelines.top());
}

// ---- Saving ----

void MainWindow::updateActions() {
    ui->actionSaveResult->setEnabled(comparison->hasResult());
    ui->actionSaveRefAnalysis->setEnabled(ui->selectorRef->currentItemData() != nullptr);
    ui->actionSaveQueryAnalysis->setEnabled(ui->selectorQry->currentItemData() != nullptr);
}

namespace {

const char* const EXPORT_FOLDER_KEY = "export/lastFolder";

bool fail(QString* error, const QString& message) {
    if (error) *error = message;
    return false;
}

}  // namespace

QString MainWindow::askForFile(const QString& caption, const QString& filters) {
    QSettings settings;
    QString chosen;
    const QString path = withChosenExtension(
        QFileDialog::getSaveFileName(this, caption, settings.value(EXPORT_FOLDER_KEY).toString(), filters, &chosen),
        chosen, filters);
    if (!path.isEmpty()) settings.setValue(EXPORT_FOLDER_KEY, QFileInfo(path).absolutePath());
    return path;
}

void MainWindow::reportSaveError(const QString& message) {
    QMessageBox::warning(this, windowTitle(), QStringLiteral("Soubor se nepodařilo uložit.\n\n%1").arg(message));
}

bool MainWindow::exportAnalysis(bool reference, const QString& path, QString* error) {
    VideoSelectorItemData* item =
        reference ? ui->selectorRef->currentItemData() : ui->selectorQry->currentItemData();
    if (!item) return fail(error, QStringLiteral("Video není načteno."));
    // The analysis the chosen method compares, so that the document can be compared with it
    // again, here or on the command line.
    const cv::Ptr<tessaly::VideoSequenceData> data = ui->paramsController->method() == tessaly::ComparisonMethod::Robust
                                                         ? item->robustDataIfAnalysed()
                                                         : item->getSequenceData();
    if (!data) return fail(error, QStringLiteral("Analýza videa pro robustní metodu ještě není hotová."));
    try {
        data->save(QFile::encodeName(path).toStdString());
    } catch (const cv::Exception& e) {
        return fail(error, QString::fromStdString(e.err.empty() ? std::string(e.what()) : e.err));
    } catch (const std::exception& e) {
        return fail(error, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return fail(error, QStringLiteral("Neznámá chyba."));
    }
    return true;
}

void MainWindow::saveAnalysisOf(bool reference) {
    const QString path = askForFile(reference ? QStringLiteral("Uložit analýzu kontrolního videa")
                                              : QStringLiteral("Uložit analýzu analyzovaného videa"),
                                    QStringLiteral("Datové dokumenty (*.yml *.xml)"));
    if (path.isEmpty()) return;
    QString error;
    if (!exportAnalysis(reference, path, &error)) reportSaveError(error);
}

void MainWindow::on_actionSaveRefAnalysis_triggered() { saveAnalysisOf(true); }
void MainWindow::on_actionSaveQueryAnalysis_triggered() { saveAnalysisOf(false); }

void MainWindow::on_actionSaveResult_triggered() {
    const QString path = askForFile(QStringLiteral("Uložit výsledek porovnání"),
                                    QStringLiteral("JSON (*.json);;CSV (*.csv)"));
    if (path.isEmpty()) return;
    QString error;
    if (!exportResult(path, &error)) reportSaveError(error);
}

// The same writer as the command line's compare, so that a saved result reads exactly like the
// command's output for the pair.
bool MainWindow::exportResult(const QString& path, QString* error) {
    if (!comparison->hasResult()) return fail(error, QStringLiteral("Žádný výsledek porovnání."));
    const bool csv = path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
    const ComparisonSession::Result& result = comparison->shownResult();
    const VideoSelectorItemData* ref = comparison->shownReference();
    const VideoSelectorItemData* query = comparison->shownQuery();
    tessaly::ComparisonReport report;
    report.reference = {ref->getPath().toStdString(), ref->getSequenceData()->getMeta()};
    report.query = {query->getPath().toStdString(), query->getSequenceData()->getMeta()};
    report.sensitivity = result.sensitivity;
    report.confidences = result.confidences;
    report.segments = result.segments;
    report.withItems = true;
    report.items = comparison->items();
    std::ostringstream text;
    try {
        tessaly::writeComparisonReport(text, report, csv ? tessaly::ReportFormat::Csv : tessaly::ReportFormat::Json);
    } catch (const std::exception& e) {
        return fail(error, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return fail(error, QStringLiteral("Neznámá chyba."));
    }
    QSaveFile file(path);
    const std::string bytes = text.str();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), static_cast<qint64>(bytes.size())) < 0 ||
        !file.commit())
        return fail(error, file.errorString());
    return true;
}
