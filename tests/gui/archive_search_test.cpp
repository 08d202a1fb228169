// Searching an archive from the window: a chosen hit becomes the window's robust comparison with
// exactly the search's segments; folders that are no archive, newer catalogues and references
// moved away are said in Czech; a cancelled search leaves everything usable. The search model on
// its own is tested with the session (tests/session/archive_search_model_test.cpp).
// ctest-labels: threaded

#include "ClockClips.h"
#include "HostileInputs.h"
#include "SceneFootage.h"
#include "TestSupport.h"
#include "archivesearchpanel.h"
#include "mainwindow.h"
#include "session/ArchiveSearchModel.h"
#include "videoselector.h"

#include "archive/Archive.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>

#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using tessaly::test::TempDir;

namespace {

// Frame size of every clip that initTestCase writes, so the query and the archived references
// share one picture size.
const cv::Size SIZE(160, 90);

// Converts the std::string paths that TempDir and the core use into the QString the widgets take;
// the bytes are read as UTF-8.
QString q(const std::string& s) { return QString::fromStdString(s); }

// An archive of the named videos, each in a shard of its own (nothing merged), made with the
// core as `tessaly-cli archive add` makes it.
void makeArchive(const std::string& folder, const std::vector<std::string>& videos) {
    // The archive has to exist before it is opened and locked; the lock lives until this helper
    // returns, so it covers the whole add.
    tessaly::createArchive(folder);
    tessaly::Archive archive(folder, true);
    tessaly::ArchiveLock lock(folder);
    tessaly::AddOptions options;
    options.shardTargetBytes = 0;
    const tessaly::AddSummary summary = tessaly::addToArchive(archive, videos, options);
    // Every listed video must have been analysed; on a mismatch QCOMPARE records the failure and
    // returns from this helper only, not from the calling test.
    QCOMPARE(summary.analysed, static_cast<int>(videos.size()));
}

// The count is checked first because searchEnded may already have been emitted, for instance
// during openArchive, and QSignalSpy::wait only sees signals emitted after it starts; false means
// two minutes went by without an end.
bool waitForEnd(QSignalSpy& ended) { return ended.count() > 0 || ended.wait(120000); }

}  // namespace

// Drives the window's archive search panel end to end against archives built in temporary folders;
// initTestCase builds the shared clips and archive once, and each other slot makes its own
// MainWindow.
class ArchiveSearchTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void chosenHitIsComparedRobustlyWithTheSearchsSegments();
    void foldersThatCannotBeOpenedAreNamed_data();
    void foldersThatCannotBeOpenedAreNamed();
    void movedReferenceIsNamedWhenChosen();
    void hitsOfOneNameAreToldApartByTheirFolders();
    void cancelledSearchLeavesTheWindowUsable();
    void hitsAreTimedAsTheCommandLineTimesThem();

private:
    // Folder holding the shared clips and the archive of refA and other; it lives for the whole
    // test case, so every slot reads from it.
    std::unique_ptr<TempDir> dir;
    std::string archive;
};

void ArchiveSearchTest::initTestCase() {
    dir = std::make_unique<TempDir>();
    using tessaly::test::writeClip;
    // refA has three scenes; query reuses the middle of the second one, so refA is the only
    // archived video the query should hit.
    writeClip(dir->file("refA.avi"), 25.0, SIZE, {{1, 0, 4}, {2, 0, 4}, {3, 0, 4}});
    // The distractor: scenes of its own.
    writeClip(dir->file("other.avi"), 25.0, SIZE, {{7, 0, 5}, {8, 0, 5}});
    // At 30 fps: a foreign scene, then the middle of refA's second scene.
    writeClip(dir->file("query.avi"), 30.0, SIZE, {{9, 0, 3}, {2, 0.5, 3.5}});
    // Matches nothing archived.
    writeClip(dir->file("stranger.avi"), 25.0, SIZE, {{12, 0, 4}, {13, 0, 4}});
    archive = dir->file("archive");
    // Only refA and the distractor are archived; query and stranger stay outside and serve as
    // queries.
    makeArchive(archive, {dir->file("refA.avi"), dir->file("other.avi")});
}

void ArchiveSearchTest::chosenHitIsComparedRobustlyWithTheSearchsSegments() {
    MainWindow w;
    // Off the default, so that a search at any other value than the window's would show.
    auto* slider = w.findChild<QSlider*>("horizontalSlider");
    // The checks below expect 0.7, so the slider is set to that share of its maximum: at a maximum
    // of 100 this gives 70.
    slider->setValue(slider->maximum() * 7 / 10);
    auto* refSelector = w.findChild<VideoSelector*>("selectorRef");
    auto* querySelector = w.findChild<VideoSelector*>("selectorQry");
    querySelector->importFile(q(dir->file("query.avi")));
    QTRY_VERIFY_WITH_TIMEOUT(querySelector->currentItemData(), 60000);
    QVERIFY(w.findChild<QAction*>("actionOpenArchive"));
    // With a query loaded but no archive open, the search action stays disabled until openArchive
    // succeeds just below.
    QVERIFY(!w.findChild<QAction*>("actionSearchArchive")->isEnabled());

    ArchiveSearchPanel* panel = w.archiveSearchPanel();
    QSignalSpy ended(panel->model(), &ArchiveSearchModel::searchEnded);
    // Opening an archive with a query on screen searches it at once.
    QVERIFY(panel->openArchive(q(archive)));
    QVERIFY(w.findChild<QAction*>("actionSearchArchive")->isEnabled());
    QVERIFY(waitForEnd(ended));

    // What a person reads in the list.
    auto* list = panel->findChild<QTreeWidget*>("listHits");
    // The distractor shares no scene with the query, so the one row must be refA.
    QCOMPARE(list->topLevelItemCount(), 1);
    const tessaly::ArchiveHit hit = panel->model()->hits().front();
    QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("refA.avi"));
    // The share and confidence columns are compared with the model's own formatting helpers; only
    // the trailing percent sign is fixed here.
    QCOMPARE(list->topLevelItem(0)->text(1), ArchiveSearchModel::shareText(hit));
    QVERIFY(list->topLevelItem(0)->text(1).endsWith(QStringLiteral(" %")));
    QCOMPARE(list->topLevelItem(0)->text(2), ArchiveSearchModel::confidenceText(hit));
    QCOMPARE(list->headerItem()->text(0), QStringLiteral("Kontrolní video"));
    QVERIFY(panel->findChild<QLabel*>("labelStatus")->text().startsWith(QStringLiteral("Videa se společnými záběry: 1")));
    QVERIFY(panel->findChild<QPushButton*>("buttonShowHit")->isEnabled());

    // Showing the hit loads its reference into the reference selector and switches the method box
    // to the robust comparison.
    QTest::mouseClick(panel->findChild<QPushButton*>("buttonShowHit"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(refSelector->currentItemData(), 60000);
    QCOMPARE(refSelector->currentItemData()->getPath(), q(dir->file("refA.avi")));
    QCOMPARE(w.findChild<QComboBox*>("comboMethod")->currentText(), QStringLiteral("Robustní"));
    ComparisonSession* session = w.session();
    QTRY_VERIFY_WITH_TIMEOUT(session->hasResult() && session->shownMethod() == tessaly::ComparisonMethod::Robust &&
                                 session->shownReference() == refSelector->currentItemData(),
                             120000);
    const ComparisonSession::Result& result = session->shownResult();
    // The window's comparison and the search both ran at the slider's 0.7, which is what lets
    // their segments be compared one for one below.
    QCOMPARE(result.sensitivity, 0.7);
    QCOMPARE(panel->model()->searchedSensitivity(), 0.7);
    QCOMPARE(static_cast<std::size_t>(result.segments.size()), hit.segments.size());
    // Segments are matched index by index, so both lists must have the same order as well as the
    // same bounds and confidences.
    for (std::size_t i = 0; i < hit.segments.size(); ++i) {
        const tessaly::Segment& shown = *result.segments[i];
        const tessaly::HitSegment& found = hit.segments[i];
        QCOMPARE(shown.getStartRef(), found.startRef);
        QCOMPARE(shown.getEndRef(), found.endRef);
        QCOMPARE(shown.getStartQuery(), found.startQuery);
        QCOMPARE(shown.getEndQuery(), found.endQuery);
        QCOMPARE(result.confidences.at(i), found.confidence);
    }

    // Another query on screen: the hits are still listed, with a word that they are the old one's.
    querySelector->importFile(q(dir->file("stranger.avi")));
    QTRY_COMPARE_WITH_TIMEOUT(panel->findChild<QLabel*>("labelQuery")->text(),
                              QStringLiteral("Analyzované video: stranger.avi"), 60000);
    QCOMPARE(list->topLevelItemCount(), 1);
    QCOMPARE(panel->findChild<QLabel*>("labelStatus")->text(),
             QStringLiteral("Výsledky patří k videu query.avi; pro nynější analyzované video hledejte znovu."));

    // A folder that is no archive: the old archive's hits go, and nothing is left to show.
    TempDir scratch;
    fs::create_directories(scratch.file("plain"));
    // An empty folder has no catalogue, so the open fails and the previous archive's hits, the
    // show button and the search button all go.
    QVERIFY(!panel->openArchive(q(scratch.file("plain"))));
    QCOMPARE(list->topLevelItemCount(), 0);
    QVERIFY(!panel->findChild<QPushButton*>("buttonShowHit")->isEnabled());
    QVERIFY(!panel->findChild<QPushButton*>("buttonSearch")->isEnabled());
}

// Two archived videos of one file name, in different folders: the list names their folders.
void ArchiveSearchTest::hitsOfOneNameAreToldApartByTheirFolders() {
    // Both copies are byte-identical clips of one name, so only their folders can tell the rows
    // apart.
    TempDir scratch;
    for (const char* folder : {"day1", "day2"}) {
        fs::create_directories(scratch.file(folder));
        fs::copy_file(dir->file("refA.avi"), scratch.file(std::string(folder) + "/clip.avi"));
    }
    const std::string twins = scratch.file("archive");
    makeArchive(twins, {scratch.file("day1/clip.avi"), scratch.file("day2/clip.avi")});

    MainWindow w;
    auto* querySelector = w.findChild<VideoSelector*>("selectorQry");
    querySelector->importFile(q(dir->file("query.avi")));
    QTRY_VERIFY_WITH_TIMEOUT(querySelector->currentItemData(), 60000);
    ArchiveSearchPanel* panel = w.archiveSearchPanel();
    QSignalSpy ended(panel->model(), &ArchiveSearchModel::searchEnded);
    QVERIFY(panel->openArchive(q(twins)));
    QVERIFY(waitForEnd(ended));
    auto* list = panel->findChild<QTreeWidget*>("listHits");
    QCOMPARE(list->topLevelItemCount(), 2);
    QStringList names;
    for (int row = 0; row < 2; ++row) names << list->topLevelItem(row)->text(0);
    names.sort();
    // The names are sorted first because the order of two equally good hits is not checked;
    // folders are shown with native separators.
    QCOMPARE(names, (QStringList{QStringLiteral("clip.avi (%1)").arg(QDir::toNativeSeparators(q(scratch.file("day1")))),
                                 QStringLiteral("clip.avi (%1)").arg(QDir::toNativeSeparators(q(scratch.file("day2"))))}));
}

void ArchiveSearchTest::foldersThatCannotBeOpenedAreNamed_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    // A %1 in a message stands for the folder's path; the newer-catalogue message has none and is
    // compared as written.
    QTest::newRow("missing folder") << "missing" << "Archiv se nepodařilo otevřít: složka %1 neexistuje.";
    QTest::newRow("plain folder") << "plain" << "Archiv se nepodařilo otevřít: složka %1 není archiv videí";
    QTest::newRow("another database") << "fake" << "Archiv se nepodařilo otevřít: složka %1 není archiv videí";
    QTest::newRow("newer catalogue") << "newer"
                                     << "Archiv se nepodařilo otevřít: vytvořila ho novější verze programu (formát "
                                        "99, tato verze čte nejvýše formát 1).";
}

void ArchiveSearchTest::foldersThatCannotBeOpenedAreNamed() {
    QFETCH(QString, kind);
    QFETCH(QString, message);
    TempDir scratch;
    const std::string folder = scratch.file(kind.toStdString());
    if (kind == "plain") fs::create_directories(folder);
    if (kind == "fake") {
        fs::create_directories(folder + "/shards");
        // A catalogue file whose content is plain text rather than a database, next to a shards
        // folder.
        tessaly::test::writeWholeFile(folder + "/catalogue.sqlite", "SQLite format 3 but not really");
    }
    if (kind == "newer") {
        // A real archive whose format value is raised to 99 through the sqlite3 program, which
        // must be on the PATH; a non-zero exit ends the row here.
        tessaly::createArchive(folder);
        const tessaly::test::RunResult set = tessaly::test::runProgram(
            {"sqlite3", folder + "/catalogue.sqlite", "UPDATE meta SET value = '99' WHERE key = 'format'"}, scratch);
        QCOMPARE(set.exitCode, 0);
    }

    MainWindow w;
    ArchiveSearchPanel* panel = w.archiveSearchPanel();
    // A good archive first: a failed open must not leave it searchable under the new name.
    QVERIFY(panel->openArchive(q(archive)));
    QVERIFY(!panel->openArchive(q(folder)));
    const QString expected = message.contains("%1") ? message.arg(q(folder)) : message;
    const QString shown = panel->findChild<QLabel*>("labelStatus")->text();
    // Messages are matched by prefix, since the shown text may go on after them.
    QVERIFY2(shown.startsWith(expected), qPrintable(shown));
    // After the failed open the model is closed, and both search controls are disabled.
    QVERIFY(!panel->model()->isOpen());
    QVERIFY(!w.findChild<QAction*>("actionSearchArchive")->isEnabled());
    QVERIFY(!panel->findChild<QPushButton*>("buttonSearch")->isEnabled());
}

void ArchiveSearchTest::movedReferenceIsNamedWhenChosen() {
    TempDir scratch;
    const std::string moved = scratch.file("moved.avi");
    fs::copy_file(dir->file("refA.avi"), moved);
    const std::string folder = scratch.file("archive");
    makeArchive(folder, {moved});
    // The reference is deleted after archiving, so the catalogue still names a path that no longer
    // exists.
    fs::remove(moved);

    MainWindow w;
    auto* querySelector = w.findChild<VideoSelector*>("selectorQry");
    querySelector->importFile(q(dir->file("query.avi")));
    QTRY_VERIFY_WITH_TIMEOUT(querySelector->currentItemData(), 60000);
    ArchiveSearchPanel* panel = w.archiveSearchPanel();
    QSignalSpy ended(panel->model(), &ArchiveSearchModel::searchEnded);
    QSignalSpy chosen(panel, &ArchiveSearchPanel::hitChosen);
    QVERIFY(panel->openArchive(q(folder)));
    QVERIFY(waitForEnd(ended));
    QCOMPARE(panel->findChild<QTreeWidget*>("listHits")->topLevelItemCount(), 1);

    // Choosing a hit whose reference is gone must not emit hitChosen; the status names the missing
    // path and the reference selector stays empty.
    panel->chooseHit(0);
    QCOMPARE(chosen.count(), 0);
    const QString shown = panel->findChild<QLabel*>("labelStatus")->text();
    QVERIFY2(shown.startsWith(QStringLiteral("Kontrolní video %1 už není tam").arg(q(moved))), qPrintable(shown));
    QCOMPARE(w.findChild<VideoSelector*>("selectorRef")->itemCount(), 0);
}

void ArchiveSearchTest::cancelledSearchLeavesTheWindowUsable() {
    MainWindow w;
    auto* querySelector = w.findChild<VideoSelector*>("selectorQry");
    querySelector->importFile(q(dir->file("query.avi")));
    QTRY_VERIFY_WITH_TIMEOUT(querySelector->currentItemData(), 60000);
    ArchiveSearchPanel* panel = w.archiveSearchPanel();
    ArchiveSearchModel* model = panel->model();
    QSignalSpy ended(model, &ArchiveSearchModel::searchEnded);
    QSignalSpy cancelled(model, &ArchiveSearchModel::searchCancelled);
    QSignalSpy finished(model, &ArchiveSearchModel::searchFinished);
    auto* searchButton = panel->findChild<QPushButton*>("buttonSearch");
    auto* cancelButton = panel->findChild<QPushButton*>("buttonCancelSearch");

    // Opening searches at once, while the query still has no robust analysis; it is cancelled
    // before the thread can have finished anything.
    QVERIFY(panel->openArchive(q(archive)));
    // The search runs on another thread, so it is still in progress right after openArchive
    // returns; the search button is disabled and cancel is visible meanwhile.
    QVERIFY(model->isSearching());
    QVERIFY(cancelButton->isVisible() && !searchButton->isEnabled());
    QTest::mouseClick(cancelButton, Qt::LeftButton);
    QVERIFY(waitForEnd(ended));
    QCOMPARE(cancelled.count(), 1);
    // A cancelled search emits searchEnded and searchCancelled but never searchFinished, and
    // leaves the buttons as they were before searching.
    QCOMPARE(finished.count(), 0);
    QVERIFY(!model->isSearching());
    QVERIFY(searchButton->isEnabled() && !cancelButton->isVisible());
    QCOMPARE(panel->findChild<QLabel*>("labelStatus")->text(), QStringLiteral("Hledání bylo zrušeno."));

    // The same search again runs to its end, and its hit compares as usual.
    ended.clear();
    QTest::mouseClick(searchButton, Qt::LeftButton);
    QVERIFY(waitForEnd(ended));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(static_cast<int>(model->hits().size()), 1);
    panel->chooseHit(0);
    // Choosing the hit starts the window's robust comparison; the two-minute wait covers its
    // analysis.
    QTRY_VERIFY_WITH_TIMEOUT(w.session()->hasResult() &&
                                 w.session()->shownMethod() == tessaly::ComparisonMethod::Robust,
                             120000);
    QVERIFY(!w.session()->shownResult().segments.empty());
}

// A query at a variable frame rate against an archive of the same footage with a clock that jumps
// ten hours and of its steady source: each row shows its best segment at the moments
// `tessaly-cli compare` prints for the pair, which frame / fps would get wrong on both sides.
void ArchiveSearchTest::hitsAreTimedAsTheCommandLineTimesThem() {
    // The clock clips are produced with ffmpeg, so without it the test is skipped rather than
    // failed.
    if (!tessaly::test::haveFfmpeg()) QSKIP("ffmpeg is not installed");
    TempDir clips;
    tessaly::test::makeClockClips(clips.path());
    const std::string clockArchive = clips.file("archive");
    // The jumping-clock clip and its steady source are archived; the variable-rate clip stays
    // outside as the query.
    makeArchive(clockArchive, {clips.file("jump.mp4"), clips.file("steady.mp4")});

    MainWindow w;
    auto* slider = w.findChild<QSlider*>("horizontalSlider");
    slider->setValue(slider->maximum() * 7 / 10);
    auto* querySelector = w.findChild<VideoSelector*>("selectorQry");
    querySelector->importFile(q(clips.file("variable.mkv")));
    QTRY_VERIFY_WITH_TIMEOUT(querySelector->currentItemData(), 60000);
    ArchiveSearchPanel* panel = w.archiveSearchPanel();
    QSignalSpy ended(panel->model(), &ArchiveSearchModel::searchEnded);
    QVERIFY(panel->openArchive(q(clockArchive)));
    QVERIFY(waitForEnd(ended));
    // The search must have taken the slider's 0.7, the same sensitivity passed to the command line
    // below.
    QCOMPARE(panel->model()->searchedSensitivity(), 0.7);

    auto* list = panel->findChild<QTreeWidget*>("listHits");
    QCOMPARE(list->topLevelItemCount(), 2);
    QCOMPARE(list->headerItem()->text(4), QStringLiteral("Čas v kontrolním videu"));
    QCOMPARE(list->headerItem()->text(5), QStringLiteral("Čas v analyzovaném videu"));
    for (int row = 0; row < 2; ++row) {
        const tessaly::ArchiveHit& hit = panel->model()->hits().at(static_cast<std::size_t>(row));
        // Each hit's pair is compared by the command-line program with the same method and
        // sensitivity, and its JSON output gives the expected times.
        const tessaly::test::RunResult pair =
            tessaly::test::runProgram({TESSALY_CLI_PATH, "compare", hit.path, clips.file("variable.mkv"), "--method",
                                       "robust", "--format", "json", "--quiet", "--sensitivity", "0.7"},
                                      clips);
        QCOMPARE(pair.exitCode, 0);
        const nlohmann::json segments = nlohmann::json::parse(pair.out)["segments"];
        QCOMPARE(segments.size(), hit.segments.size());
        // The model's best-segment index is applied to the command line's list, so both must list
        // the same segments in the same order.
        const nlohmann::json& best = segments.at(ArchiveSearchModel::bestSegmentOf(hit));
        const auto range = [&](const char* start, const char* end) {
            // Start and end times are joined with an en dash, the separator the list uses.
            return q(best[start].get<std::string>()) + QStringLiteral("–") + q(best[end].get<std::string>());
        };
        QTreeWidgetItem* item = list->topLevelItem(row);
        QCOMPARE(item->text(4), range("startRefTime", "endRefTime"));
        QCOMPARE(item->text(5), range("startQueryTime", "endQueryTime"));
        QVERIFY2(item->toolTip(4).startsWith(QStringLiteral("1. kontrolní ")), qPrintable(item->toolTip(4)));
        // Only the jump clip's reference must be timed; the query is checked as timed for every
        // row.
        if (fs::path(hit.path).filename() == "jump.mp4") QVERIFY(hit.referenceTimed);
        QVERIFY(hit.queryTimed);
    }
}

// QTEST_MAIN creates the application object and runs every private slot in order; the moc include
// is needed because Q_OBJECT is declared in this .cpp.
QTEST_MAIN(ArchiveSearchTest)
#include "archive_search_test.moc"
