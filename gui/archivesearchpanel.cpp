/*
 * The panel builds its widgets once and then only reacts. Button clicks and query changes call
 * into ArchiveSearchModel, and the model's signals repaint the archive label, progress row, status
 * line and hit list. Rows of listHits are filled in the order of searchModel->hits(), so the row
 * index that chooseHit passes to referenceOf is the model's own index of that hit. updateButtons
 * runs after each state change, so what is enabled follows isSearching, isOpen, the current query
 * and the current row.
 */
#include "archivesearchpanel.h"

#include "session/ArchiveSearchModel.h"
#include "videoselector.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// QSettings key holding the folder last picked in chooseArchive, offered as the dialog's start
// folder next time.
const char* const ARCHIVE_FOLDER_KEY = "archive/lastFolder";

// Column indices of listHits, in the order of the header labels set in buildLayout; setText,
// setToolTip, setTextAlignment and the resize modes all use them.
enum Column { NAME, SHARE, CONFIDENCE, SEGMENTS, REFERENCE_TIMES, QUERY_TIMES };

}  // namespace

ArchiveSearchPanel::ArchiveSearchPanel(VideoSelector* querySelector, std::function<double()> sensitivity,
                                       QWidget* parent)
    : QDialog(parent),
      searchModel(new ArchiveSearchModel(this)),
      querySelector(querySelector),
      sensitivity(std::move(sensitivity)) {
    setObjectName(QStringLiteral("archiveSearchPanel"));
    setWindowTitle(QStringLiteral("Hledat v archivu"));
    setModal(false);
    // Must run before the connects below, which take the widget pointers that buildLayout assigns.
    buildLayout();

    connect(buttonOpen, &QPushButton::clicked, this, &ArchiveSearchPanel::chooseArchive);
    connect(buttonSearch, &QPushButton::clicked, this, &ArchiveSearchPanel::startSearch);
    // Cancel goes straight to the model; the panel learns the outcome only through searchCancelled
    // and searchEnded.
    connect(buttonCancel, &QPushButton::clicked, searchModel, &ArchiveSearchModel::cancel);
    connect(buttonShow, &QPushButton::clicked, this, [this] {
        const QTreeWidgetItem* item = listHits->currentItem();
        // With no current row the button does nothing; indexOfTopLevelItem takes a non-const item,
        // hence the cast.
        if (item) chooseHit(listHits->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item)));
    });
    // Activating a row chooses it just as the show button does.
    connect(listHits, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { chooseHit(listHits->indexOfTopLevelItem(item)); });
    connect(listHits, &QTreeWidget::itemSelectionChanged, this, &ArchiveSearchPanel::updateButtons);
    // Without a selector there is never a query, so the search button stays disabled.
    if (querySelector) connect(querySelector, &VideoSelector::selectionChanged, this, &ArchiveSearchPanel::showQuery);

    // A newly opened archive drops the hits, problems and message left from the previous one.
    connect(searchModel, &ArchiveSearchModel::opened, this, [this] {
        labelArchive->setText(searchModel->archiveText());
        listHits->clear();
        labelProblems->hide();
        showMessage(QString(), false);
        updateButtons();
    });
    connect(searchModel, &ArchiveSearchModel::failed, this, [this](const QString& message) {
        labelArchive->setText(searchModel->archiveText());
        // The hits of an archive that is no longer open cannot be shown any more.
        if (!searchModel->isOpen()) {
            listHits->clear();
            labelProblems->hide();
        }
        showMessage(message, true);
        updateButtons();
    });
    connect(searchModel, &ArchiveSearchModel::searchStarted, this, [this] {
        listHits->clear();
        labelProblems->hide();
        showMessage(QString(), false);
        // A 0..0 range makes QProgressBar show a busy indicator until the first percentage
        // arrives.
        progressBar->setRange(0, 0);
        updateButtons();
    });
    connect(searchModel, &ArchiveSearchModel::progressChanged, this, [this](int percent, const QString& text) {
        // A negative percent means the model cannot tell how far it is, shown as the busy
        // indicator again.
        if (percent < 0)
            progressBar->setRange(0, 0);
        else {
            progressBar->setRange(0, 100);
            progressBar->setValue(percent);
        }
        labelProgress->setText(text);
    });
    connect(searchModel, &ArchiveSearchModel::searchFinished, this, &ArchiveSearchPanel::showHits);
    connect(searchModel, &ArchiveSearchModel::searchCancelled, this,
            [this] { showMessage(QStringLiteral("Hledání bylo zrušeno."), false); });
    // The button and progress states are derived again from the model once a search has ended,
    // whichever way it ended.
    connect(searchModel, &ArchiveSearchModel::searchEnded, this, &ArchiveSearchPanel::updateButtons);

    // Initial state before any model signal: the query label, the archive text the model already
    // holds, and matching buttons.
    showQuery();
    labelArchive->setText(searchModel->archiveText());
    updateButtons();
}

ArchiveSearchPanel::~ArchiveSearchPanel() = default;

// Rows from top to bottom: archive, query with search, progress with cancel, status, the hit list
// taking the spare height, the problems label, and the dialog buttons.
void ArchiveSearchPanel::buildLayout() {
    auto* layout = new QVBoxLayout(this);

    auto* archiveRow = new QHBoxLayout;
    labelArchive = new QLabel(this);
    labelArchive->setObjectName(QStringLiteral("labelArchive"));
    labelArchive->setTextInteractionFlags(Qt::TextSelectableByMouse);
    buttonOpen = new QPushButton(QStringLiteral("Otevřít archiv…"), this);
    buttonOpen->setObjectName(QStringLiteral("buttonOpenArchive"));
    archiveRow->addWidget(labelArchive, 1);
    archiveRow->addWidget(buttonOpen);
    layout->addLayout(archiveRow);

    auto* queryRow = new QHBoxLayout;
    labelQuery = new QLabel(this);
    labelQuery->setObjectName(QStringLiteral("labelQuery"));
    buttonSearch = new QPushButton(QStringLiteral("Hledat"), this);
    buttonSearch->setObjectName(QStringLiteral("buttonSearch"));
    queryRow->addWidget(labelQuery, 1);
    queryRow->addWidget(buttonSearch);
    layout->addLayout(queryRow);

    auto* progressRow = new QHBoxLayout;
    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("progressSearch"));
    labelProgress = new QLabel(this);
    labelProgress->setObjectName(QStringLiteral("labelProgress"));
    buttonCancel = new QPushButton(QStringLiteral("Zrušit"), this);
    buttonCancel->setObjectName(QStringLiteral("buttonCancelSearch"));
    progressRow->addWidget(labelProgress, 1);
    progressRow->addWidget(progressBar, 1);
    progressRow->addWidget(buttonCancel);
    layout->addLayout(progressRow);

    labelStatus = new QLabel(this);
    labelStatus->setObjectName(QStringLiteral("labelStatus"));
    labelStatus->setWordWrap(true);
    labelStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(labelStatus);

    listHits = new QTreeWidget(this);
    listHits->setObjectName(QStringLiteral("listHits"));
    listHits->setRootIsDecorated(false);
    listHits->setAlternatingRowColors(true);
    listHits->setSelectionMode(QAbstractItemView::SingleSelection);
    // The labels must stay in the order of the Column enum, since every per-column call indexes by
    // it.
    listHits->setHeaderLabels({QStringLiteral("Kontrolní video"), QStringLiteral("Shoda"), QStringLiteral("Jistota"),
                               QStringLiteral("Úseky"), QStringLiteral("Čas v kontrolním videu"),
                               QStringLiteral("Čas v analyzovaném videu")});
    listHits->headerItem()->setToolTip(NAME, QStringLiteral("Video z archivu; celá cesta je v popisku řádku"));
    listHits->headerItem()->setToolTip(
        SHARE, QStringLiteral("Jaká část analyzovaného videa se v kontrolním videu našla"));
    listHits->headerItem()->setToolTip(CONFIDENCE, QStringLiteral("Jistota nejlepšího shodného úseku, 0 až 1"));
    listHits->headerItem()->setToolTip(SEGMENTS, QStringLiteral("Počet shodných úseků"));
    listHits->headerItem()->setToolTip(
        REFERENCE_TIMES, QStringLiteral("Kdy začíná a končí nejjistější shodný úsek v kontrolním videu; všechny úseky "
                                        "jsou v popisku řádku"));
    listHits->headerItem()->setToolTip(
        QUERY_TIMES, QStringLiteral("Kdy začíná a končí nejjistější shodný úsek v analyzovaném videu"));
    // NAME takes all the spare width; the other columns only fit their contents, and the last one
    // must not stretch.
    listHits->header()->setStretchLastSection(false);
    listHits->header()->setSectionResizeMode(NAME, QHeaderView::Stretch);
    for (int column : {SHARE, CONFIDENCE, SEGMENTS, REFERENCE_TIMES, QUERY_TIMES})
        listHits->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    layout->addWidget(listHits, 1);

    labelProblems = new QLabel(this);
    labelProblems->setObjectName(QStringLiteral("labelProblems"));
    labelProblems->setWordWrap(true);
    labelProblems->setTextInteractionFlags(Qt::TextSelectableByMouse);
    labelProblems->setStyleSheet(QStringLiteral("color: #a05a00;"));
    // Shown only when showHits receives problems from the model.
    labelProblems->hide();
    layout->addWidget(labelProblems);

    auto* buttons = new QDialogButtonBox(this);
    // Only the clicked signal is connected in the constructor, so choosing a hit does not close
    // the dialog.
    buttonShow = buttons->addButton(QStringLiteral("Zobrazit porovnání"), QDialogButtonBox::AcceptRole);
    buttonShow->setObjectName(QStringLiteral("buttonShowHit"));
    buttonShow->setToolTip(QStringLiteral("Otevře vybrané video jako kontrolní a porovná je robustní metodou"));
    QPushButton* close = buttons->addButton(QStringLiteral("Zavřít"), QDialogButtonBox::RejectRole);
    // A choice keeps the panel open, so that the next hit is a click away.
    connect(close, &QPushButton::clicked, this, &QDialog::hide);
    layout->addWidget(buttons);

    resize(860, 420);
}

// Cancelling the folder dialog gives an empty path and changes nothing. The folder is stored
// before opening, so it is remembered even when the model refuses it.
void ArchiveSearchPanel::chooseArchive() {
    QSettings settings;
    const QString folder = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Otevřít archiv"), settings.value(ARCHIVE_FOLDER_KEY).toString());
    if (folder.isEmpty()) return;
    settings.setValue(ARCHIVE_FOLDER_KEY, folder);
    openArchive(folder);
}

bool ArchiveSearchPanel::openArchive(const QString& folder) {
    // The panel is shown first, so that a message from the failed handler is visible.
    show();
    raise();
    if (!searchModel->open(folder)) return false;
    // A search starts only when the folder opened and a query video is on screen; otherwise the
    // user presses Hledat later.
    if (querySelector && querySelector->currentItemData()) startSearch();
    return true;
}

void ArchiveSearchPanel::startSearch() {
    show();
    // A missing selector or sensitivity callback reaches the model as a null query or 0.5; the
    // model decides what those mean.
    searchModel->search(querySelector ? querySelector->currentItemData() : nullptr,
                        sensitivity ? sensitivity() : 0.5);
}

void ArchiveSearchPanel::chooseHit(int row) {
    QString problem;
    // An empty path means there is no usable reference. A non-empty problem is shown as trouble;
    // with neither, nothing happens.
    const QString path = searchModel->referenceOf(row, &problem);
    if (path.isEmpty()) {
        if (!problem.isEmpty()) showMessage(problem, true);
        return;
    }
    emit hitChosen(path);
}

void ArchiveSearchPanel::showQuery() {
    const OpenedVideoPtr query = querySelector ? querySelector->currentItemData() : nullptr;
    labelQuery->setText(query ? QStringLiteral("Analyzované video: %1").arg(QFileInfo(query->getPath()).fileName())
                              : QStringLiteral("Analyzované video: žádné (otevřete ho v hlavním okně)"));
    if (query) labelQuery->setToolTip(QDir::toNativeSeparators(query->getPath()));
    // The hits stay, but a chosen one would be compared with the video now on screen.
    const OpenedVideoPtr& searched = searchModel->searchedQuery();
    // Results of another query, with no search running, get a warning naming their video. Results
    // of this very query get their summary again. In any other case the status line is left as it
    // was.
    if (searched && !searchModel->isSearching() && query != searched)
        showMessage(QStringLiteral("Výsledky patří k videu %1; pro nynější analyzované video hledejte znovu.")
                        .arg(QFileInfo(searched->getPath()).fileName()),
                    false);
    else if (searched && query == searched)
        showMessage(searchModel->resultText(), false);
    updateButtons();
}

// Hits of one file name in different folders are told apart by their folder.
QString ArchiveSearchPanel::nameOf(const tessaly::ArchiveHit& hit) const {
    const QString name = ArchiveSearchModel::fileNameText(hit);
    int sameName = 0;
    for (const tessaly::ArchiveHit& other : searchModel->hits())
        if (ArchiveSearchModel::fileNameText(other) == name) ++sameName;
    if (sameName < 2) return name;
    const QString folder = QFileInfo(QString::fromStdString(hit.path)).absolutePath();
    return QStringLiteral("%1 (%2)").arg(name, QDir::toNativeSeparators(folder));
}

void ArchiveSearchPanel::showHits() {
    // The list is rebuilt from the model each time, never updated in place, which keeps row order
    // equal to the model's hit order.
    listHits->clear();
    for (const tessaly::ArchiveHit& hit : searchModel->hits()) {
        auto* item = new QTreeWidgetItem(listHits);
        item->setText(NAME, nameOf(hit));
        item->setText(SHARE, ArchiveSearchModel::shareText(hit));
        item->setText(CONFIDENCE, ArchiveSearchModel::confidenceText(hit));
        item->setText(SEGMENTS, QString::number(hit.segments.size()));
        // Both time columns use the same best segment, so they describe one and the same match in
        // the two videos.
        const std::size_t best = ArchiveSearchModel::bestSegmentOf(hit);
        item->setText(REFERENCE_TIMES, ArchiveSearchModel::referenceTimesText(hit, best));
        item->setText(QUERY_TIMES, searchModel->queryTimesText(hit, best));
        item->setToolTip(NAME, QDir::toNativeSeparators(QString::fromStdString(hit.path)));
        // Both time columns share one tooltip listing every segment, since each cell shows only
        // the best one.
        for (int column : {REFERENCE_TIMES, QUERY_TIMES}) item->setToolTip(column, searchModel->segmentsText(hit));
        for (int column : {SHARE, CONFIDENCE, SEGMENTS}) item->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
    }
    // Selecting the first row, the best hit, enables the show button at once.
    if (listHits->topLevelItemCount() > 0) listHits->setCurrentItem(listHits->topLevelItem(0));
    showMessage(searchModel->resultText(), false);
    // The problems are joined one per line; the label stays hidden when there are none.
    labelProblems->setText(searchModel->problems().join(QLatin1Char('\n')));
    labelProblems->setVisible(!searchModel->problems().isEmpty());
    updateButtons();
}

void ArchiveSearchPanel::showMessage(const QString& text, bool trouble) {
    labelStatus->setText(text);
    // An empty style sheet returns the label to the default colour.
    labelStatus->setStyleSheet(trouble ? QStringLiteral("color: #b00020;") : QString());
}

void ArchiveSearchPanel::updateButtons() {
    const bool searching = searchModel->isSearching();
    const bool haveQuery = querySelector && querySelector->currentItemData();
    // Searching needs an idle model, an open archive and a query. Opening another archive is
    // blocked while a search runs.
    buttonSearch->setEnabled(!searching && searchModel->isOpen() && haveQuery);
    buttonOpen->setEnabled(!searching);
    // The cancel button and the progress row exist only while a search runs.
    buttonCancel->setVisible(searching);
    progressBar->setVisible(searching);
    labelProgress->setVisible(searching);
    // The show button needs a selected row and no running search.
    buttonShow->setEnabled(!searching && listHits->currentItem() != nullptr);
}
