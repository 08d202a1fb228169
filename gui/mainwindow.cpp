#include "mainwindow.h"

#include "comparisonpicturemaker.h"
#include "session/failuretexts.h"
#include "framepositions.h"
#include "gotodialog.h"
#include "comparisonpictureview.h"
#include "archivesearchpanel.h"
#include "cvvideoplayer.h"
#include "savenames.h"
#include "paramscontroller.h"
#include "progressindicator.h"
#include "segmentlist.h"
#include "shortcutsdialog.h"
#include "similaritytimeline.h"
#include "timelinelegend.h"
#include "ui_mainwindow.h"
#include "videocontrols.h"
#include "videoselector.h"

#include "session/ArchiveSearchModel.h"

#include <QDebug>
#include <QClipboard>
#include <QDir>
#include <QGridLayout>
#include <QPushButton>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QAction>
#include <QApplication>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QMessageBox>
#include <QResizeEvent>
#include <QScreen>
#include <QSettings>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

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
    arrangeOverlay();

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
    // setupUi has already connected this pair by name. A unique connection makes the second one
    // a no-op, so every release of the slider reaches the slot exactly once.
    connect(ui->paramsController, SIGNAL(paramValueChanged()), this, SLOT(on_paramsController_paramValueChanged()),
            Qt::UniqueConnection);
    connect(ui->paramsController, SIGNAL(methodChanged()), this, SLOT(on_paramsController_methodChanged()),
            Qt::UniqueConnection);

    connectControls();
    arrangeReviewViews();
    arrangeComparisonViews();
    createReviewMenus();
    installEventFilter(this);
    // For the clicks that give the keys back to the window, wherever in it they land.
    qApp->installEventFilter(this);
    resize(firstSize());
    updateActions();

    ui->selectorRef->setFocusPolicy(Qt::NoFocus);
    ui->selectorQry->setFocusPolicy(Qt::NoFocus);
    ui->controlsRef->setFocusPolicy(Qt::NoFocus);
    ui->controlsQry->setFocusPolicy(Qt::NoFocus);
    ui->controlsMain->setFocusPolicy(Qt::NoFocus);
}

MainWindow::~MainWindow() {
    qApp->removeEventFilter(this);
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

// The segment list stands beside the combined bars and their control row; the legend and the
// summary run under both at the full width, so that a narrow window does not stack the legend's
// entries into a tall column. The selectors, the slider and the players keep their places.
void MainWindow::arrangeReviewViews() {
    legend = new TimelineLegend(ui->centralWidget);
    legend->setObjectName(QStringLiteral("timelineLegend"));
    legend->setColoursFrom(*ui->timelineRef, *ui->timelineQry);
    // Until a result fills the bars there are no colours to explain.
    legend->hide();

    segmentList = new SegmentList(ui->centralWidget);
    segmentList->setObjectName(QStringLiteral("segmentList"));
    segmentList->setMinimumWidth(290);
    // As tall as the bars and their controls (a few rows at least): the players keep the rest.
    segmentList->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    segmentList->setMinimumHeight(90);

    nameBars();
    const int barsAt = ui->layoutTimelines->indexOf(ui->layoutSimilarityMain);
    ui->layoutTimelines->removeItem(ui->layoutSimilarityMain);
    ui->layoutSimilarityMain->setParent(nullptr);
    ui->layoutSimilarityMain->removeWidget(ui->lblSummary);
    ui->layoutTimelines->removeWidget(ui->controlsMain);
    auto* bars = new QVBoxLayout;
    bars->setObjectName(QStringLiteral("layoutBars"));
    bars->setSpacing(6);
    bars->addLayout(ui->layoutSimilarityMain);
    bars->addStretch(1);
    bars->addWidget(ui->controlsMain);
    auto* review = new QHBoxLayout;
    review->setObjectName(QStringLiteral("layoutReview"));
    review->setSpacing(6);
    review->addLayout(bars, 3);
    review->addWidget(segmentList, 2);
    ui->layoutTimelines->insertLayout(barsAt, review);
    ui->layoutTimelines->insertWidget(barsAt + 1, legend);
    ui->layoutTimelines->insertWidget(barsAt + 2, ui->lblSummary);
    // A taller window gives the list a little more, the players' tabs the most.
    ui->verticalLayout->setStretchFactor(ui->layoutTimelines, 1);

    connect(segmentList, &SegmentList::segmentActivated, this,
            [this](int, int refFrame, int queryFrame) { comparison->toFrames(refFrame, queryFrame); });
}

// Each combined bar is named beside it rather than over its left end, where the name would
// hide the start of the footage.
void MainWindow::nameBars() {
    const std::pair<SimilarityTimeline*, QString> bars[] = {{ui->timelineRef, QStringLiteral("kontrolní")},
                                                            {ui->timelineQry, QStringLiteral("analyzované")}};
    std::vector<QLabel*> names;
    for (const auto& [bar, name] : bars) {
        const int at = ui->layoutSimilarityMain->indexOf(bar);
        ui->layoutSimilarityMain->removeWidget(bar);
        auto* label = new QLabel(name, ui->centralWidget);
        label->setObjectName(bar->objectName() + QStringLiteral("Name"));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setToolTip(bar == ui->timelineRef ? QStringLiteral("Časová osa kontrolního videa")
                                                 : QStringLiteral("Časová osa analyzovaného videa"));
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        row->addWidget(label);
        row->addWidget(bar, 1);
        ui->layoutSimilarityMain->insertLayout(at, row);
        names.push_back(label);
    }
    int widest = 0;
    for (QLabel* label : names) widest = std::max(widest, label->sizeHint().width());
    for (QLabel* label : names) label->setFixedWidth(widest);
}

// "Přejít" and "Nápověda" beside "Soubor": the keys of the review, findable with the mouse too.
void MainWindow::createReviewMenus() {
    QMenu* go = menuBar()->addMenu(QStringLiteral("Přejít"));
    go->setObjectName(QStringLiteral("menuGo"));
    auto addAction = [this](QMenu* menu, const char* name, const QString& text, ReviewCommand command,
                            auto slot) {
        QAction* action = menu->addAction(text);
        action->setObjectName(QLatin1String(name));
        for (const ReviewKey& entry : reviewKeys())
            if (entry.command == command) {
                action->setShortcut(entry.key);
                break;
            }
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    addAction(go, "actionNextMatch", QStringLiteral("Další shoda"), ReviewCommand::NextMatch,
              [this] { jumpToMatch(true); });
    addAction(go, "actionPreviousMatch", QStringLiteral("Předchozí shoda"), ReviewCommand::PreviousMatch,
              [this] { jumpToMatch(false); });

    go->addSeparator();
    addAction(go, "actionGoTo", QStringLiteral("Přejít na snímek nebo čas…"), ReviewCommand::GoToPosition,
              [this] { goToPosition(); });
    addAction(go, "actionCopyTimecode", QStringLiteral("Kopírovat časový kód"), ReviewCommand::CopyTimecode,
              [this] { copyTimecode(); });
    go->addSeparator();
    addAction(go, "actionSwap", QStringLiteral("Prohodit kontrolní a analyzované video"), ReviewCommand::SwapVideos,
              [this] { swapVideos(); });

    QMenu* help = menuBar()->addMenu(QStringLiteral("Nápověda"));
    help->setObjectName(QStringLiteral("menuHelp"));
    addAction(help, "actionShortcuts", QStringLiteral("Klávesové zkratky…"), ReviewCommand::ShowShortcuts,
              [this] { showShortcuts(); });
}

// The players' row becomes the first of three tabs; the other two follow the players' cursors:
// the two current frames compared, and the method's comparison picture with a cross where they
// stand. A tab bar keeps the players as large as before while the other views are a click away.
void MainWindow::arrangeComparisonViews() {
    viewTabs = new QTabWidget(ui->centralWidget);
    viewTabs->setObjectName(QStringLiteral("viewTabs"));
    viewTabs->setDocumentMode(true);
    viewTabs->setFocusPolicy(Qt::NoFocus);
    auto* playersPage = new QWidget;
    playersPage->setObjectName(QStringLiteral("pagePlayers"));
    ui->verticalLayout->removeItem(ui->layoutPlayers);
    ui->layoutPlayers->setParent(nullptr);
    ui->layoutPlayers->setContentsMargins(0, 6, 0, 0);
    playersPage->setLayout(ui->layoutPlayers);
    viewTabs->addTab(playersPage, QStringLiteral("Přehrávače"));

    frameCompare = new FrameComparePanel;
    frameCompare->setObjectName(QStringLiteral("frameCompare"));
    viewTabs->addTab(frameCompare, QStringLiteral("Porovnání snímků"));

    auto* picturePage = new QWidget;
    picturePage->setObjectName(QStringLiteral("pagePicture"));
    auto* pictureLayout = new QVBoxLayout(picturePage);
    pictureLayout->setContentsMargins(0, 6, 0, 0);
    pictureStatus = new QLabel(picturePage);
    pictureStatus->setObjectName(QStringLiteral("pictureStatus"));
    pictureStatus->setWordWrap(true);
    pictureView = new ComparisonPictureView(picturePage);
    pictureView->setObjectName(QStringLiteral("comparisonPicture"));
    pictureView->setToolTip(QStringLiteral("Kontrolní video shora dolů, analyzované zleva doprava; tmavé = podobné, "
                                           "zeleně shody. Klepnutí přesune oba přehrávače na tu dvojici míst."));
    pictureLayout->addWidget(pictureStatus);
    pictureLayout->addWidget(pictureView, 1);
    viewTabs->addTab(picturePage, QStringLiteral("Obraz porovnání"));
    viewTabs->setTabToolTip(0, QStringLiteral("Oba přehrávače se svými ovládacími prvky"));
    viewTabs->setTabToolTip(1, QStringLiteral("Dva zobrazené snímky vedle sebe, přes sebe s posuvnou hranou, nebo "
                                              "jejich rozdíl (klávesy 1 2 3)"));
    viewTabs->setTabToolTip(2, QStringLiteral("Obraz, ze kterého metoda porovnání hledá shody; klepnutí přesune "
                                              "oba přehrávače"));
    ui->verticalLayout->addWidget(viewTabs, 3);

    pictureMaker = new ComparisonPictureMaker(this);
    connect(pictureMaker, &ComparisonPictureMaker::pictureMade, this, &MainWindow::onPictureMade);
    connect(pictureMaker, &ComparisonPictureMaker::pictureFailed, this, [this](const QString& message) {
        pictureStatus->setText(failureUnderHeading(QStringLiteral("Obraz porovnání se nepodařilo nakreslit."),
                                                   czechFailure(message.toStdString(), FailureContext::Picture)));
    });
    connect(pictureView, &ComparisonPictureView::pairClicked, this,
            [this](int refFrame, int queryFrame) { comparison->toFrames(refFrame, queryFrame); });
    connect(viewTabs, &QTabWidget::currentChanged, this, [this] { showReviewViews(); });
}

void MainWindow::showComparisonMode(int mode) {
    viewTabs->setCurrentWidget(frameCompare);
    frameCompare->view()->setMode(mode);
}

// The views on the hidden tabs wait until they are looked at: composing or drawing them for
// nobody would slow every step.
void MainWindow::showReviewViews() {
    if (!comparison->hasResult()) return;
    const CursorModel& cursors = comparison->cursors();
    pictureView->setPosition(cursors.frame(CursorModel::REF), cursors.frame(CursorModel::QUERY));
    if (viewTabs->currentWidget() == frameCompare) showFrameComparison();
    if (viewTabs->currentIndex() == 2 && !pictureCurrent) requestPicture();
}

// Inside a match the query is shown the way the method matched it; the alignment is found once
// per match, from the first pair of frames looked at.
void MainWindow::showFrameComparison() {
    const CursorModel& cursors = comparison->cursors();
    const QImage& ref = ui->playerRef->currentImage();
    const QImage& query = ui->playerQry->currentImage();
    FrameAlignment alignment;
    const int index = cursors.itemIndex(CursorModel::REF);
    if (!cursors.empty() && index == cursors.itemIndex(CursorModel::QUERY) &&
        comparison->items()[static_cast<size_t>(index)].kind == TimelineItem::MATCH && !ref.isNull() &&
        !query.isNull()) {
        auto found = alignments.find(index);
        if (found == alignments.end()) found = alignments.emplace(index, estimateAlignment(ref, query)).first;
        alignment = found->second;
    }
    frameCompare->view()->setAlignment(alignment);
    frameCompare->view()->setFrames(ref, query);
}

void MainWindow::requestPicture() {
    const OpenedVideoPtr& ref = comparison->shownReference();
    const OpenedVideoPtr& query = comparison->shownQuery();
    if (!ref || !query) return;
    const tessaly::ComparisonMethod method = comparison->shownMethod();
    const cv::Ptr<tessaly::VideoSequenceData> refData = ref->analysisIfMade(method);
    const cv::Ptr<tessaly::VideoSequenceData> queryData = query->analysisIfMade(method);
    pictureCurrent = true;
    if (!refData || !queryData) {
        pictureStatus->setText(QStringLiteral("Obraz porovnání není k dispozici."));
        return;
    }
    tessaly::ComparisonSettings settings = comparisonSettingsOf(ui->paramsController);
    settings.method = method;
    settings.sensitivity = comparison->shownResult().sensitivity;
    settings.similarityThreshold = tessaly::ComparisonSettings::similarityThresholdFor(settings.sensitivity);
    pictureStatus->setText(QStringLiteral("Kreslím obraz porovnání..."));
    pictureStatus->show();
    pictureMaker->make(refData, queryData, settings);
}

void MainWindow::onPictureMade() {
    const ComparisonPictureMaker::Picture& made = pictureMaker->picture();
    pictureView->setPicture(made.image, made.scale, made.refFrames, made.queryFrames);
    pictureView->setPosition(comparison->cursors().frame(CursorModel::REF),
                             comparison->cursors().frame(CursorModel::QUERY));
    pictureStatus->hide();
}

// Each selector opens the other's video; an entry it already has is chosen again without a
// new analysis. The pair is compared (or shown from the kept results) once, after both.
void MainWindow::swapVideos() {
    const OpenedVideoPtr ref = ui->selectorRef->currentItemData();
    const OpenedVideoPtr query = ui->selectorQry->currentItemData();
    if (!ref || !query) return;
    const QString refPath = ref->getPath(), queryPath = query->getPath();
    swapping = true;
    ui->selectorRef->importFile(queryPath);
    ui->selectorQry->importFile(refPath);
    swapping = false;
    onSelectionChanged();
}

void MainWindow::goToPosition() {
    double fps[2];
    int counts[2];
    for (const Side side : {CursorModel::REF, CursorModel::QUERY}) {
        const CvVideoPlayer* videoPlayer = playerOf(side);
        fps[side] = videoPlayer->frameRate();
        counts[side] = videoPlayer->fileName().isEmpty() ? 0 : videoPlayer->frameCount();
    }
    if (counts[0] <= 0 && counts[1] <= 0) return;
    auto* dialog = new GoToDialog(fps, counts, ui->playerQry->hasFocus() ? CursorModel::QUERY : CursorModel::REF, this);
    dialog->setObjectName(QStringLiteral("goToDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        comparison->toFrame(dialog->side() == 0 ? CursorModel::REF : CursorModel::QUERY, dialog->frame(), true);
    });
    dialog->open();
}

// The time of the frame shown on the side that has the keys (the reference unless the query's
// picture was clicked), as the go-to dialog reads it back.
void MainWindow::copyTimecode() {
    const Side side = ui->playerQry->hasFocus() || comparison->mainSide() == CursorModel::QUERY ? CursorModel::QUERY
                                                                                                : CursorModel::REF;
    const CvVideoPlayer* videoPlayer = playerOf(side);
    if (videoPlayer->fileName().isEmpty() || videoPlayer->currentFrame() < 0) return;
    QGuiApplication::clipboard()->setText(timecodeOf(videoPlayer->currentFrame(), videoPlayer->frameRate()));
}

// A jump from the segment list shows its pictures at once: each player decodes the segments'
// first frames ahead of time, on a thread of its own.
void MainWindow::prepareSegmentStarts() {
    std::vector<int> refStarts, queryStarts;
    const tessaly::Segments& segments = comparison->shownResult().segments;
    for (size_t i = 0; i < segments.size(); ++i) {
        refStarts.push_back(segments[i]->getStartRef());
        queryStarts.push_back(segments[i]->getStartQuery());
    }
    ui->playerRef->prepareFrames(refStarts);
    ui->playerQry->prepareFrames(queryStarts);
}

void MainWindow::showShortcuts() {
    auto* dialog = findChild<ShortcutsDialog*>();
    if (!dialog) {
        dialog = new ShortcutsDialog(this);
        dialog->setObjectName(QStringLiteral("shortcutsDialog"));
    }
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

// From wherever the reference stands, as the list marks it.
void MainWindow::jumpToMatch(bool next) {
    if (!comparison->hasResult()) return;
    const int refFrame = comparison->cursors().frame(CursorModel::REF);
    if (next)
        segmentList->activateNext(refFrame);
    else
        segmentList->activatePrevious(refFrame);
}

void MainWindow::connectSession() {
    connect(comparison, &ComparisonSession::comparisonStarted, this, &MainWindow::onComparisonStarted);
    connect(comparison, &ComparisonSession::analysisStarted, this, &MainWindow::onAnalysisStarted);
    connect(comparison, &ComparisonSession::comparisonEnded, this, [this] {
        progress->hide();
        percentTimer->stop();
        markStale(false);
    });
    connect(comparison, &ComparisonSession::comparisonCancelled, this, &MainWindow::onComparisonCancelled);
    connect(comparison, &ComparisonSession::comparisonFailed, this, &MainWindow::showComparisonError);
    connect(comparison, &ComparisonSession::resultShown, this, &MainWindow::onResultShown);
    connect(comparison, &ComparisonSession::cursorsMoved, this, &MainWindow::showCursors);
    connect(comparison, &ComparisonSession::playbackStarted, this, &MainWindow::onPlaybackStarted);
    connect(comparison, &ComparisonSession::playbackStopped, this, &MainWindow::onPlaybackStopped);
    connect(comparison, &ComparisonSession::aloneFrameChanged, this, &MainWindow::showAloneFrame);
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
    if (swapping) return;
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
    overlayPercent->clear();
    // Above every view made after it, or they would take the clicks meant for "Zrušit".
    progress->raise();
    progress->show();
    percentTimer->start();
    if (comparison->hasResult()) markStale(true);
}

// Under the overlay's text: how far an analysis has come, and "Zrušit" (Escape does the same).
void MainWindow::arrangeOverlay() {
    overlayPercent = new QLabel(progress);
    overlayPercent->setObjectName(QStringLiteral("overlayPercent"));
    overlayPercent->setAlignment(Qt::AlignCenter);
    overlayPercent->setStyleSheet(QStringLiteral("color: white; font-size: 14pt;"));
    overlayCancel = new QPushButton(QStringLiteral("Zrušit"), progress);
    overlayCancel->setObjectName(QStringLiteral("overlayCancel"));
    overlayCancel->setFocusPolicy(Qt::NoFocus);
    overlayCancel->setToolTip(QStringLiteral("Zastaví porovnání (Esc); zobrazený výsledek zůstane."));
    if (auto* grid = qobject_cast<QGridLayout*>(progress->layout())) {
        grid->addWidget(overlayPercent, 1, 1);
        grid->addWidget(overlayCancel, 2, 1, Qt::AlignHCenter);
    }
    connect(overlayCancel, &QPushButton::clicked, comparison, &ComparisonSession::cancelComparison);
    percentTimer = new QTimer(this);
    percentTimer->setInterval(200);
    connect(percentTimer, &QTimer::timeout, this, &MainWindow::showAnalysisPercent);
}

void MainWindow::showAnalysisPercent() {
    const int percent = comparison->analysisPercent();
    if (percent >= 0) overlayPercent->setText(QStringLiteral("%1 %").arg(percent));
}

// While another result is on its way, the one on screen is greyed with a note, so that nobody
// reads it as the answer to the new choice.
void MainWindow::markStale(bool stale) {
    if (!comparison->hasResult()) stale = false;
    segmentList->setEnabled(!stale);
    ui->lblSummary->setEnabled(!stale);
    ui->lblSummary->setText(stale ? QStringLiteral("Zastaralý výsledek, počítá se nový. ") + summaryShown
                                  : summaryShown);
}

// The method control goes back to the method of the result on screen, which stays; its
// results are kept, so nothing is compared again.
void MainWindow::onComparisonCancelled() {
    if (!comparison->hasResult()) return;
    {
        const QSignalBlocker quiet(ui->paramsController);
        ui->paramsController->setMethod(comparison->shownMethod());
    }
    comparison->setSettings(comparisonSettingsOf(ui->paramsController));
}

// A walk takes far longer than the comparison after it; the overlay says why the wait is long.
// The percentage shows from the start, not only at the timer's first tick.
void MainWindow::onAnalysisStarted() {
    progress->setText(QStringLiteral("Analyzuji videa pro robustní metodu..."));
    overlayPercent->setText(QStringLiteral("0 %"));
    showAnalysisPercent();
}

// The slider keeps the keys it was given: its arrows, Home and End go on moving it until a
// click elsewhere or Escape gives them back to the window.
void MainWindow::on_paramsController_paramValueChanged() {
    comparison->changeSensitivity(comparisonSettingsOf(ui->paramsController));
}

void MainWindow::on_paramsController_methodChanged() {
    comparison->setSettings(comparisonSettingsOf(ui->paramsController));
    comparison->changeMethod(ui->paramsController->method());
    setFocus(Qt::OtherFocusReason);
}

// Each player shows its video as soon as the video is loaded, without waiting for the other.
void MainWindow::showFirstFrames() {
    const std::pair<Side, OpenedVideoPtr> sides[] = {{CursorModel::REF, ui->selectorRef->currentItemData()},
                                                      {CursorModel::QUERY, ui->selectorQry->currentItemData()}};
    for (const auto& [side, video] : sides)
        if (video && playerOf(side)->fileName() != video->getPath()) openInPlayer(side, video);
    showPositions();
    enableControls();
}

// The session browses and plays a video shown alone over the frames its player found.
void MainWindow::openInPlayer(Side side, const OpenedVideoPtr& video) {
    // A sequence data document holds no pictures.
    if (video->isDocument()) return;
    CvVideoPlayer* videoPlayer = playerOf(side);
    try {
        videoPlayer->openVideo(video->getPath());
        videoPlayer->setFrameCount(video->frameCountShown());
        comparison->videoShown(side, videoPlayer->frameCount(), videoPlayer->frameRate());
        return;
    } catch (const std::exception& e) {
        qWarning() << "Cannot show" << video->getPath() << ":" << e.what();
    } catch (...) {
        qWarning() << "Cannot show" << video->getPath();
    }
    comparison->videoNotShown(side);
}

void MainWindow::showAloneFrame(Side side, int frame) {
    showSideFrame(playerOf(side), frame);
    showPositions();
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
    errorBox->setInformativeText(failureCause(czechFailure(message.toStdString(), FailureContext::Comparing)));
    errorBox->show();
}

void MainWindow::onResultShown() {
    const OpenedVideoPtr& ref = comparison->shownReference();
    const OpenedVideoPtr& query = comparison->shownQuery();
    const ComparisonSession::Result& result = comparison->shownResult();
    const std::vector<TimelineItem>& items = comparison->items();
    legend->show();
    segmentList->setResult(result.segments, result.confidences);
    alignments.clear();
    pictureMaker->cancel();
    pictureView->clear();
    pictureCurrent = false;
    summaryShown = summaryText(items, result.segments.getRefMeta().length, result.segments.getQueryMeta().length) +
                   confidenceText(result.confidences);
    markStale(false);
    if (!items.empty()) {
        for (SimilarityTimeline* timeline :
             {ui->timelineRef, ui->timelineQry, ui->timelineLocalRef, ui->timelineLocalQry}) {
            timeline->setItems(items);
            timeline->setFrameRates(result.segments.getRefMeta().fps, result.segments.getQueryMeta().fps);
            timeline->setVideoLengths(result.segments.getRefMeta().length, result.segments.getQueryMeta().length);
            timeline->setCursorPosition(0.0);
        }
        const std::pair<Side, OpenedVideoPtr> players[] = {{CursorModel::REF, ref}, {CursorModel::QUERY, query}};
        // A player that already shows this video keeps its decoder and its cached frames.
        for (const auto& [side, video] : players)
            if (playerOf(side)->fileName() != video->getPath()) openInPlayer(side, video);
        prepareSegmentStarts();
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
    segmentList->followPosition(cursors.frame(CursorModel::REF));
    showPlayerFrames();
    showReviewViews();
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
    const OpenedVideoPtr& item = reference ? comparison->shownReference() : comparison->shownQuery();
    if (!item || videoPlayer->fileName().isEmpty() || videoPlayer->fileName() != item->getPath()) return;
    QString reason;
    if (!QFileInfo::exists(item->getPath()))
        reason = QStringLiteral("Soubor s videem zmizel: %1").arg(item->getPath());
    else if (videoPlayer->currentFrame() < 0)
        reason = QStringLiteral("Snímek %1 videa se nepodařilo přečíst.").arg(comparison->cursors().frame(side));
    if (reason.isEmpty()) return;
    comparison->stopPlayback();
    (reference ? ui->selectorRef : ui->selectorQry)->reportFailure(item.get(), reason);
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

void MainWindow::connectControls() {
    connect(ui->controlsMain, &VideoControls::commandRequested, this,
            [this](ReviewCommand command) { comparison->perform(comparison->mainSide(), command, true); });
    connect(ui->controlsRef, &VideoControls::commandRequested, this,
            [this](ReviewCommand command) { comparison->perform(CursorModel::REF, command, false); });
    connect(ui->controlsQry, &VideoControls::commandRequested, this,
            [this](ReviewCommand command) { comparison->perform(CursorModel::QUERY, command, false); });
}

CvVideoPlayer* MainWindow::playerOf(Side side) const { return side == CursorModel::REF ? ui->playerRef : ui->playerQry; }

// A row works when there is something for it to move: a result, or its own video alone.
void MainWindow::enableControls() {
    if (comparison->isPlaying()) return;
    const bool ref = comparison->canMove(CursorModel::REF);
    const bool query = comparison->canMove(CursorModel::QUERY);
    ui->controlsRef->setEnabled(ref);
    ui->controlsQry->setEnabled(query);
    ui->controlsMain->setEnabled(ref || query);
}

// ---- Playback ----

void MainWindow::onPlaybackStarted(ComparisonSession::PlaybackMode mode) {
    VideoControls* playing = ui->controlsMain;
    if (mode == ComparisonSession::PLAY_REF) playing = ui->controlsRef;
    if (mode == ComparisonSession::PLAY_QUERY) playing = ui->controlsQry;
    for (VideoControls* row : {ui->controlsMain, ui->controlsRef, ui->controlsQry}) row->setEnabled(row == playing);
    playing->setState(VideoControls::PLAYING);
}

void MainWindow::onPlaybackStopped() {
    for (VideoControls* row : {ui->controlsMain, ui->controlsRef, ui->controlsQry}) row->setEnabled(true);
    enableControls();
    for (VideoControls* row : {ui->controlsMain, ui->controlsRef, ui->controlsQry}) row->setState(VideoControls::STOPPED);
}

// ---- Keyboard and geometry ----

// The window acts on the presses of its keys that no widget with the keys took: a player takes
// its own steps, the slider its arrows, Home and End, and everything else comes here. A click
// on a part of the window that takes no keys of its own gives the keys back to the window.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        takeKeysBackOnClick(watched, static_cast<QMouseEvent*>(event)->globalPos());
        return false;
    }
    if (watched != this || event->type() != QEvent::KeyPress) return false;
    return performReviewKey(reviewCommandFor(*static_cast<QKeyEvent*>(event)));
}

void MainWindow::takeKeysBackOnClick(QObject* clicked, const QPoint& at) {
    auto* widget = qobject_cast<QWidget*>(clicked);
    if (!widget || widget->window() != this || !ui) return;
    // Only the widget under the pointer: the parents a click goes on to when it is not taken
    // are not where the person clicked.
    if (QApplication::widgetAt(at) != widget) return;
    // Qt has already given the keys to whatever takes them by a click.
    for (QWidget* w = widget; w && w != this; w = w->parentWidget())
        if ((w->focusPolicy() & Qt::ClickFocus) && w->isEnabled()) return;
    QWidget* holder = QApplication::focusWidget();
    if (holder && holder != this && holder->window() == this) setFocus(Qt::MouseFocusReason);
}

// The keys the window's menus do not carry as shortcuts of their own; false for a key that
// means nothing here.
bool MainWindow::performReviewKey(ReviewCommand command) {
    switch (command) {
    // As the main row's buttons; Space stops whatever plays, and only when nothing plays does it
    // start both videos.
    case ReviewCommand::PlayPause:
    case ReviewCommand::StepBack:
    case ReviewCommand::StepForward:
    case ReviewCommand::StepBackFast:
    case ReviewCommand::StepForwardFast:
    case ReviewCommand::ItemEnd:
    case ReviewCommand::ItemStart:
    case ReviewCommand::VideoStart:
    case ReviewCommand::VideoEnd: comparison->perform(comparison->mainSide(), command, true); return true;
    // The combined bars move together: turning one turns both.
    case ReviewCommand::ZoomIn: ui->timelineRef->zoomIn(); return true;
    case ReviewCommand::ZoomOut: ui->timelineRef->zoomOut(); return true;
    case ReviewCommand::ZoomFit: ui->timelineRef->zoomToFit(); return true;
    case ReviewCommand::ScrollBack: ui->timelineRef->scrollBy(-SimilarityTimeline::SCROLL_PER_KEY); return true;
    case ReviewCommand::ScrollForward: ui->timelineRef->scrollBy(SimilarityTimeline::SCROLL_PER_KEY); return true;
    case ReviewCommand::CompareSideBySide: showComparisonMode(FrameCompareView::SIDE_BY_SIDE); return true;
    case ReviewCommand::CompareWipe: showComparisonMode(FrameCompareView::WIPE); return true;
    case ReviewCommand::CompareDifference: showComparisonMode(FrameCompareView::DIFFERENCE); return true;
    case ReviewCommand::CancelComparison:
        // Escape also takes the keys back from a player or the slider.
        comparison->cancelComparison();
        setFocus(Qt::ShortcutFocusReason);
        return true;
    default: return false;
    }
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    placeOverlay();
    event->accept();
}

// Over the slider, the main timelines and controls and both player columns, not the selectors.
void MainWindow::placeOverlay() {
    const QRect selectors = ui->layoutSelectors->geometry();
    const QRect timelines = ui->layoutTimelines->geometry();
    const QRect views = viewTabs->geometry();
    progress->move(selectors.left(), timelines.top());
    progress->resize(views.width(), views.bottom() + 1 - timelines.top());
}

// ---- Saving ----

void MainWindow::updateActions() {
    ui->actionSaveResult->setEnabled(comparison->hasResult());
    ui->actionSaveRefAnalysis->setEnabled(ui->selectorRef->currentItemData() != nullptr);
    ui->actionSaveQueryAnalysis->setEnabled(ui->selectorQry->currentItemData() != nullptr);
}

namespace {

const char* const EXPORT_FOLDER_KEY = "export/lastFolder";

}  // namespace

// The dialog opens in the folder last saved to, with a name made from the videos.
QString MainWindow::askForFile(const QString& caption, const QString& filters, const QString& proposedName) {
    QSettings settings;
    QString chosen;
    const QString folder = settings.value(EXPORT_FOLDER_KEY).toString();
    const QString proposed = folder.isEmpty() ? proposedName : QDir(folder).filePath(proposedName);
    const QString path = withChosenExtension(
        QFileDialog::getSaveFileName(this, caption, proposed, filters, &chosen), chosen, filters);
    if (!path.isEmpty()) settings.setValue(EXPORT_FOLDER_KEY, QFileInfo(path).absolutePath());
    return path;
}

void MainWindow::reportSaveError(const QString& message) {
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), QStringLiteral("Soubor se nepodařilo uložit."),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("saveErrorBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(message);
    box->exec();
}

void MainWindow::saveAnalysisOf(bool reference) {
    const QString filters = QStringLiteral("Datové dokumenty (*.yml *.xml)");
    const Side side = reference ? CursorModel::REF : CursorModel::QUERY;
    const OpenedVideoPtr& video = comparison->chosen(side);
    const QString path = askForFile(reference ? QStringLiteral("Uložit analýzu kontrolního videa")
                                              : QStringLiteral("Uložit analýzu analyzovaného videa"),
                                    filters, proposedAnalysisName(video ? video->getPath() : QString(), filters));
    if (path.isEmpty()) return;
    QString error;
    if (!comparison->exportAnalysis(side, path, &error)) reportSaveError(error);
}

void MainWindow::on_actionSaveRefAnalysis_triggered() { saveAnalysisOf(true); }
void MainWindow::on_actionSaveQueryAnalysis_triggered() { saveAnalysisOf(false); }

void MainWindow::on_actionSaveResult_triggered() {
    const QString filters = QStringLiteral("JSON (*.json);;CSV (*.csv)");
    const OpenedVideoPtr& ref = comparison->shownReference();
    const OpenedVideoPtr& query = comparison->shownQuery();
    const QString path = askForFile(QStringLiteral("Uložit výsledek porovnání"), filters,
                                    proposedResultName(ref ? ref->getPath() : QString(),
                                                       query ? query->getPath() : QString(), filters));
    if (path.isEmpty()) return;
    QString error;
    if (!comparison->exportResult(path, &error)) reportSaveError(error);
}
