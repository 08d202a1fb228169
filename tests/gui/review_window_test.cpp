// ctest-labels: threaded
// The review tools inside the window: the segment list beside the bars, the legend under them,
// the list of keys, and the window at its smallest, driven through the session and the widgets
// and checked by what they show.
#include "mainwindow.h"
#include "PlayerPictures.h"
#include "SegmentListChecks.h"
#include "WindowPairs.h"
#include "session/ComparisonSession.h"

#include "comparisonpictureview.h"
#include "cvvideoplayer.h"
#include "framecompareview.h"
#include "gotodialog.h"
#include "paramscontroller.h"
#include "progressindicator.h"
#include "videocontrols.h"
#include "segmentlist.h"
#include "shortcutsdialog.h"
#include "similaritytimeline.h"
#include "timelinelegend.h"
#include "videoselector.h"

#include "TestSupport.h"
#include "TestVideos.h"

#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QLayout>
#include <QMenuBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QtTest>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <memory>
#include <set>

namespace {

template <typename T>
T* child(QObject& parent, const char* name) {
    T* found = parent.findChild<T*>(QLatin1String(name));
    if (!found) qWarning("no child %s", name);
    return found;
}

CvVideoPlayer* player(MainWindow& w, bool reference) {
    return child<CvVideoPlayer>(w, reference ? "playerRef" : "playerQry");
}

// The result's segments as the list orders them: by their start in the reference.
std::vector<tessaly::Segment> segmentsInOrder(const ComparisonSession& session) {
    std::vector<tessaly::Segment> ordered;
    const tessaly::Segments& segments = session.shownResult().segments;
    for (size_t i = 0; i < segments.size(); ++i) ordered.push_back(*segments[i]);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const tessaly::Segment& a, const tessaly::Segment& b) { return a.getStartRef() < b.getStartRef(); });
    return ordered;
}

// Gives the window the keys again, as a click on it would after a dialog.
void activate(QWidget& w) {
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
}

void pressKey(MainWindow& w, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(&w, key, modifiers);
    QCoreApplication::processEvents();
}

}  // namespace

class ReviewWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { dir.reset(); }

    void segmentListShowsTheResultAndMovesBothPlayers();
    void nextAndPreviousKeysWalkTheMatches();
    void legendAndShortcutListExplainTheWindow();
    void windowSizesOverlapNothing_data();
    void windowSizesOverlapNothing();
    void frameComparisonFollowsTheCursors();
    void comparisonPictureMovesBothPlayers();
    void oneVideoAloneIsBrowsedAndPlayed();
    void goToPositionAndCopyTheTimecode();
    void swapExchangesTheVideos();
    void secondMethodCanBeCancelledAndItsOldResultIsMarkedStale();
    void sliderTooltipGivesOneDirectionForEveryMethod();

private:
    void openPair(MainWindow& w, const QString& ref, const QString& query);
    void showWithPair(MainWindow& w);

    std::unique_ptr<tessaly::test::TempDir> dir;
    QString refPath, queryPath;
};

// Reference: scenes A, B, C. Query: D, A, E, C. A is shared at an offset of 75 frames, C at 50.
void ReviewWindowTest::initTestCase() {
    dir = std::make_unique<tessaly::test::TempDir>();
    using tessaly::test::sceneRuns;
    tessaly::test::TestVideo video;
    video.scenes = sceneRuns({{1, 150}, {2, 100}, {3, 150}});
    video.frames = static_cast<int>(video.scenes.size());
    tessaly::test::writeTestVideo(dir->file("reference.avi"), video);
    video.scenes = sceneRuns({{7, 75}, {1, 150}, {8, 75}, {3, 150}});
    video.frames = static_cast<int>(video.scenes.size());
    tessaly::test::writeTestVideo(dir->file("query.avi"), video);
    refPath = QString::fromStdString(dir->file("reference.avi"));
    queryPath = QString::fromStdString(dir->file("query.avi"));
}

void ReviewWindowTest::openPair(MainWindow& w, const QString& ref, const QString& query) {
    openPairInWindow(w, ref, query);
}

// The window on screen with the test's pair compared in it. A failure is recorded for the
// calling test, which checks QTest::currentTestFailed() afterwards.
void ReviewWindowTest::showWithPair(MainWindow& w) {
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    openPair(w, refPath, queryPath);
}

void ReviewWindowTest::segmentListShowsTheResultAndMovesBothPlayers() {
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    SegmentList* list = child<SegmentList>(w, "segmentList");
    QVERIFY(list);
    QCOMPARE(list->count(), 0);
    openPair(w, refPath, queryPath);
    if (QTest::currentTestFailed()) return;
    const std::vector<tessaly::Segment> segments = segmentsInOrder(*w.session());
    QCOMPARE(list->count(), 2);
    QCOMPARE(static_cast<int>(segments.size()), 2);
    // Scene A first (reference from 0), then scene C; the classic method gives no confidence.
    QVERIFY2(list->text(0, SegmentList::REFERENCE).startsWith(QStringLiteral("0:00")),
             qPrintable(list->text(0, SegmentList::REFERENCE)));
    QVERIFY(list->tree()->isColumnHidden(SegmentList::CONFIDENCE));
    QVERIFY(list->isVisible());
    // Both players have the segments' first frames decoded ahead of the clicks.
    QTRY_COMPARE(player(w, true)->preparedFrames(), 2);
    QTRY_COMPARE(player(w, false)->preparedFrames(), 2);

    // A click on each row puts both players on the segment's first frames, which they show.
    for (int row : {1, 0}) {
        const QRect rowRect = list->tree()->visualItemRect(list->tree()->topLevelItem(row));
        QTest::mouseClick(list->tree()->viewport(), Qt::LeftButton, Qt::NoModifier, rowRect.center());
        const tessaly::Segment& s = segments[static_cast<size_t>(row)];
        QCOMPARE(w.session()->cursors().frame(CursorModel::REF), s.getStartRef());
        QCOMPARE(w.session()->cursors().frame(CursorModel::QUERY), s.getStartQuery());
        QCOMPARE(shownFrame(player(w, true)), s.getStartRef());
        QCOMPARE(shownFrame(player(w, false)), s.getStartQuery());
        QCOMPARE(list->currentRow(), row);
        // The item the cursors stand in is the match, not a gap sharing its first frame.
        const int index = w.session()->cursors().itemIndex(CursorModel::REF);
        QCOMPARE(w.session()->items()[static_cast<size_t>(index)].kind, tessaly::TimelineItem::MATCH);
        QCOMPARE(w.session()->cursors().itemIndex(CursorModel::QUERY), index);
    }

    // The list follows the players: out of every segment no row is marked.
    w.session()->toFrame(CursorModel::REF, segments[0].getEndRef() + 20, true);
    QCOMPARE(list->currentRow(), -1);
    w.session()->toFrame(CursorModel::REF, segments[1].getStartRef() + 3, true);
    QCOMPARE(list->currentRow(), 1);
}

void ReviewWindowTest::nextAndPreviousKeysWalkTheMatches() {
    MainWindow w;
    showWithPair(w);
    if (QTest::currentTestFailed()) return;
    const std::vector<tessaly::Segment> segments = segmentsInOrder(*w.session());
    QCOMPARE(static_cast<int>(segments.size()), 2);
    w.activateWindow();
    w.setFocus();
    const ComparisonSession* session = w.session();

    // From the first frame (the first match's start): N goes to the second, no further.
    struct Step {
        Qt::Key key;
        int segment;
    };
    for (const Step& step : {Step{Qt::Key_N, 1}, Step{Qt::Key_N, 1}, Step{Qt::Key_P, 0}, Step{Qt::Key_P, 0}}) {
        pressKey(w, step.key);
        const tessaly::Segment& s = segments[static_cast<size_t>(step.segment)];
        QCOMPARE(session->cursors().frame(CursorModel::REF), s.getStartRef());
        QCOMPARE(session->cursors().frame(CursorModel::QUERY), s.getStartQuery());
        QCOMPARE(shownFrame(player(w, false)), s.getStartQuery());
    }
    // From inside the second match, P goes back to its neighbour's start, not its own.
    w.session()->toFrame(CursorModel::REF, segments[1].getStartRef() + 10, true);
    pressKey(w, Qt::Key_P);
    QCOMPARE(session->cursors().frame(CursorModel::REF), segments[1].getStartRef());
    // The menu carries the same keys.
    auto* next = w.findChild<QAction*>(QStringLiteral("actionNextMatch"));
    QVERIFY(next);
    QCOMPARE(next->shortcut(), QKeySequence(Qt::Key_N));
}

void ReviewWindowTest::legendAndShortcutListExplainTheWindow() {
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto* legend = child<TimelineLegend>(w, "timelineLegend");
    QVERIFY(legend);
    QVERIFY(legend->isHidden());
    openPair(w, refPath, queryPath);
    if (QTest::currentTestFailed()) return;
    QVERIFY(legend->isVisible());
    // Under the bars, and it names the hatched current item and the cursor too.
    QVERIFY(legend->mapTo(&w, QPoint()).y() > child<SimilarityTimeline>(w, "timelineQry")->mapTo(&w, QPoint()).y());
    std::set<TimelineLegend::Mark> marks;
    for (const TimelineLegend::Entry& entry : legend->entries()) marks.insert(entry.mark);
    for (TimelineLegend::Mark mark : {TimelineLegend::SOLID, TimelineLegend::HATCHED, TimelineLegend::CURSOR})
        QVERIFY(marks.count(mark));

    // "Nápověda" stands beside "Soubor", and F1 opens the list of keys.
    QStringList menus;
    for (QAction* action : w.menuBar()->actions()) menus << action->text();
    QVERIFY2(menus.indexOf(QStringLiteral("Soubor")) == 0, qPrintable(menus.join(',')));
    QVERIFY2(menus.contains(QStringLiteral("Nápověda")), qPrintable(menus.join(',')));
    w.activateWindow();
    QTest::keyClick(&w, Qt::Key_F1);
    auto* dialog = w.findChild<ShortcutsDialog*>();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    QStringList keys;
    for (int row = 0; row < dialog->table()->rowCount(); ++row) keys << dialog->table()->item(row, 0)->text();
    for (const char* key : {"N", "P", "F1", "Space"}) QVERIFY2(keys.contains(QLatin1String(key)), key);
    dialog->close();
}

// At the smallest size and at 1024 x 768 the frame labels stay under the pictures, the legend
// gets every line it needs, the list beside the bars does not run into them, and every column
// of the list lies in its view with no time cut off.
void ReviewWindowTest::windowSizesOverlapNothing_data() {
    QTest::addColumn<QSize>("size");  // an empty size: as small as the window goes
    QTest::addColumn<QString>("method");
    QTest::newRow("smallest, classic") << QSize() << "classic";
    QTest::newRow("smallest, robust") << QSize() << "robust";
    QTest::newRow("1024x768, robust") << QSize(1024, 768) << "robust";
}

void ReviewWindowTest::windowSizesOverlapNothing() {
    QFETCH(QSize, size);
    QFETCH(QString, method);
    MainWindow w;
    showWithPair(w);
    if (QTest::currentTestFailed()) return;
    if (method == "robust") {
        child<ParamsController>(w, "paramsController")->setMethod(tessaly::ComparisonMethod::Robust);
        QTRY_VERIFY_WITH_TIMEOUT(w.session()->shownMethod() == tessaly::ComparisonMethod::Robust, 60000);
    }
    w.resize(size.isValid() ? size : QSize(100, 100));
    QTRY_COMPARE(w.size(), size.isValid() ? size : w.minimumSize());
    QCoreApplication::processEvents();
    // What the layout needs fits in what the window gives it.
    const QSize needed = w.centralWidget()->layout()->totalMinimumSize();
    QVERIFY2(needed.width() <= w.centralWidget()->width() && needed.height() <= w.centralWidget()->height(),
             qPrintable(QStringLiteral("%1x%2 needed").arg(needed.width()).arg(needed.height())));

    auto rectIn = [&w](QWidget* widget) { return QRect(widget->mapTo(&w, QPoint()), widget->size()); };
    for (const bool reference : {true, false}) {
        const QRect picture = rectIn(player(w, reference));
        const QRect label = rectIn(child<QLabel>(w, reference ? "lblPositionRef" : "lblPositionQry"));
        QVERIFY2(!picture.intersects(label),
                 qPrintable(QStringLiteral("picture %1,%2 %3x%4 label %5,%6 %7x%8 window %9x%10")
                                .arg(picture.x()).arg(picture.y()).arg(picture.width()).arg(picture.height())
                                .arg(label.x()).arg(label.y()).arg(label.width()).arg(label.height())
                                .arg(w.width()).arg(w.height())));
        QVERIFY(picture.height() >= 100);
        QVERIFY(!child<QLabel>(w, reference ? "lblPositionRef" : "lblPositionQry")->text().isEmpty());
    }
    auto* legend = child<TimelineLegend>(w, "timelineLegend");
    QVERIFY(legend->height() >= legend->heightForWidth(legend->width()));
    const QRect list = rectIn(child<SegmentList>(w, "segmentList"));
    for (const char* bar : {"timelineRef", "timelineQry"})
        QVERIFY2(!list.intersects(rectIn(child<SimilarityTimeline>(w, bar))), bar);
    QVERIFY(!list.intersects(rectIn(legend)));
    QVERIFY(list.width() >= 200);
    auto* segmentList = child<SegmentList>(w, "segmentList");
    QVERIFY(segmentList->count() > 0);
    QCOMPARE(segmentList->tree()->isColumnHidden(SegmentList::CONFIDENCE), method == "classic");
    verifyColumnsInView(*segmentList);
    // The grab shows the legend's last line: its swatches are painted inside the window.
    const std::vector<QRect> entries = legend->entryRects(legend->width());
    QVERIFY(!entries.empty());
    QVERIFY(entries.back().bottom() < legend->height());
}

// The comparison tab shows the frames the players stand on: inside the shared scene the
// difference is black, across different scenes it is not; the keys 1 2 3 choose the mode.
void ReviewWindowTest::frameComparisonFollowsTheCursors() {
    MainWindow w;
    showWithPair(w);
    if (QTest::currentTestFailed()) return;
    auto* tabs = child<QTabWidget>(w, "viewTabs");
    auto* panel = child<FrameComparePanel>(w, "frameCompare");
    QVERIFY(tabs && panel);
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(tabs->tabText(1), QStringLiteral("Porovnání snímků"));
    w.activateWindow();
    QTest::keyClick(&w, Qt::Key_3);
    QCOMPARE(tabs->currentWidget(), static_cast<QWidget*>(panel));
    QCOMPARE(panel->view()->mode(), FrameCompareView::DIFFERENCE);
    FrameCompareView* view = panel->view();

    auto meanGrey = [view] {
        const QImage shot = view->grab().toImage();
        const QRect area = FrameCompareView::pictureRect(QImage(160, 120, QImage::Format_RGB888), view->alignment(),
                                                         view->size());
        double sum = 0.0;
        int count = 0;
        // Away from the frame-number code in the corner, which differs by design.
        for (int y = area.top() + area.height() / 3; y < area.bottom() - 2; y += 3)
            for (int x = area.left() + 2; x < area.right() - 2; x += 3, ++count) sum += qGray(shot.pixel(x, y));
        return sum / std::max(1, count);
    };
    // The first match: scene A in both, the query 75 frames on.
    const std::vector<tessaly::Segment> segments = segmentsInOrder(*w.session());
    w.session()->toFrames(segments[0].getStartRef() + 30, segments[0].getStartQuery() + 30);
    const double alike = meanGrey();
    // Scene A against the query's foreign opening.
    w.session()->toFrames(segments[0].getStartRef() + 30, 10);
    const double unlike = meanGrey();
    QVERIFY2(alike < 12.0 && unlike > alike + 20.0, qPrintable(QStringLiteral("%1 %2").arg(alike).arg(unlike)));

    QTest::keyClick(&w, Qt::Key_2);
    QCOMPARE(view->mode(), FrameCompareView::WIPE);
    QTest::keyClick(&w, Qt::Key_1);
    QCOMPARE(view->mode(), FrameCompareView::SIDE_BY_SIDE);
}

// The picture is drawn when its tab is first opened; a click on it moves both players to the
// pair of moments under the pointer, and its cross follows them.
void ReviewWindowTest::comparisonPictureMovesBothPlayers() {
    MainWindow w;
    showWithPair(w);
    if (QTest::currentTestFailed()) return;
    auto* tabs = child<QTabWidget>(w, "viewTabs");
    auto* view = child<ComparisonPictureView>(w, "comparisonPicture");
    QVERIFY(!view->hasPicture());
    tabs->setCurrentIndex(2);
    QTRY_VERIFY_WITH_TIMEOUT(view->hasPicture(), 30000);
    const QRect area = view->pictureRect();
    QVERIFY(area.width() > 20 && area.height() > 20);
    // A cell two thirds down and a third across.
    const QPoint at(area.left() + area.width() / 3, area.top() + 2 * area.height() / 3);
    int refFrame = -1, queryFrame = -1;
    QVERIFY(view->framesAt(at, &refFrame, &queryFrame));
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(w.session()->cursors().frame(CursorModel::REF), refFrame);
    QCOMPARE(w.session()->cursors().frame(CursorModel::QUERY), queryFrame);
    QVERIFY(refFrame > 200 && refFrame < 300);
    QVERIFY(queryFrame > 100 && queryFrame < 200);
    tabs->setCurrentIndex(0);
    QCOMPARE(shownFrame(player(w, true)), refFrame);
    QCOMPARE(shownFrame(player(w, false)), queryFrame);
    // The cross stands where the players are.
    QCOMPARE(view->pointOf(refFrame, queryFrame), view->pointOf(w.session()->cursors().frame(CursorModel::REF),
                                                                w.session()->cursors().frame(CursorModel::QUERY)));
}

// With only the query loaded there is no result, yet its player steps, jumps and plays, and
// the keys of the window move it.
void ReviewWindowTest::oneVideoAloneIsBrowsedAndPlayed() {
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    VideoSelector* querySelector = child<VideoSelector>(w, "selectorQry");
    querySelector->importFile(queryPath);
    QTRY_VERIFY_WITH_TIMEOUT(querySelector->currentItemData(), 60000);
    CvVideoPlayer* query = player(w, false);
    QTRY_COMPARE(query->fileName(), queryPath);
    QVERIFY(!w.session()->hasResult());
    QVERIFY(child<VideoControls>(w, "controlsQry")->isEnabled());
    QVERIFY(child<VideoControls>(w, "controlsMain")->isEnabled());
    QVERIFY(!child<VideoControls>(w, "controlsRef")->isEnabled());
    w.activateWindow();
    w.setFocus();
    struct Step {
        Qt::Key key;
        int frame;
    };
    // The query has 450 frames.
    for (const Step& step : {Step{Qt::Key_Period, 1}, Step{Qt::Key_Up, 11}, Step{Qt::Key_Comma, 10},
                             Step{Qt::Key_End, 449}, Step{Qt::Key_Right, 449}, Step{Qt::Key_Home, 0},
                             Step{Qt::Key_Left, 0}}) {
        pressKey(w, step.key);
        QCOMPARE(query->currentFrame(), step.frame);
        QCOMPARE(shownFrame(query), step.frame);
    }
    QCOMPARE(child<QLabel>(w, "lblPositionQry")->text().left(16), QStringLiteral("snímek 1 / 450 ·"));
    // Space plays from near the end and stops on the last frame.
    pressKey(w, Qt::Key_End);
    for (int i = 0; i < 5; ++i) pressKey(w, Qt::Key_Comma);
    QCOMPARE(query->currentFrame(), 444);
    pressKey(w, Qt::Key_Space);
    QCOMPARE(child<VideoControls>(w, "controlsQry")->state(), VideoControls::PLAYING);
    QTRY_COMPARE_WITH_TIMEOUT(query->currentFrame(), 449, 5000);
    QTRY_COMPARE(child<VideoControls>(w, "controlsQry")->state(), VideoControls::STOPPED);
    QCOMPARE(shownFrame(query), 449);
}

void ReviewWindowTest::goToPositionAndCopyTheTimecode() {
    MainWindow w;
    showWithPair(w);
    if (QTest::currentTestFailed()) return;
    w.activateWindow();
    QTest::keyClick(&w, Qt::Key_G, Qt::ControlModifier);
    auto* dialog = w.findChild<GoToDialog*>();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    QCOMPARE(dialog->sideChoice()->currentIndex(), 0);
    // Text that is no position, or beyond the video, keeps OK off and says why.
    for (const char* wrong : {"abc", "401", "00:01:00.000"}) {
        dialog->input()->setText(QLatin1String(wrong));
        QVERIFY2(!dialog->accepts(), wrong);
        QVERIFY2(!dialog->problem()->text().isEmpty(), wrong);
    }
    // Ten seconds into the reference at 25 fps is frame 251 counted from 1.
    dialog->input()->setText(QStringLiteral("00:00:10.000"));
    QVERIFY(dialog->accepts());
    dialog->accept();
    QCOMPARE(w.session()->cursors().frame(CursorModel::REF), 250);
    QCOMPARE(shownFrame(player(w, true)), 250);
    QVERIFY(child<QLabel>(w, "lblPositionRef")->text().startsWith(QStringLiteral("snímek 251 / 400")));

    // The dialog goes once closed.
    QTRY_VERIFY(!w.findChild<GoToDialog*>());
    QGuiApplication::clipboard()->clear();
    activate(w);
    QTest::keyClick(&w, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("00:00:10.000"));

    // A frame number in the query, which the reference follows inside the shared scene.
    activate(w);
    QTest::keyClick(&w, Qt::Key_G, Qt::ControlModifier);
    dialog = w.findChild<GoToDialog*>();
    QTRY_VERIFY(dialog && dialog->isVisible());
    dialog->sideChoice()->setCurrentIndex(1);
    dialog->input()->setText(QStringLiteral("101"));
    QVERIFY(dialog->accepts());
    dialog->accept();
    QCOMPARE(w.session()->cursors().frame(CursorModel::QUERY), 100);
    QCOMPARE(shownFrame(player(w, false)), 100);
    QVERIFY(std::abs(shownFrame(player(w, true)) - 25) <= 3);
}

void ReviewWindowTest::swapExchangesTheVideos() {
    MainWindow w;
    showWithPair(w);
    if (QTest::currentTestFailed()) return;
    const std::vector<tessaly::Segment> before = segmentsInOrder(*w.session());
    const int started = w.session()->comparisonsStarted();
    w.activateWindow();
    QTest::keyClick(&w, Qt::Key_R, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(w.session()->hasResult() && w.session()->shownReference() &&
                                 w.session()->shownReference()->getPath() == queryPath,
                             60000);
    QCOMPARE(w.session()->shownQuery()->getPath(), refPath);
    QCOMPARE(player(w, true)->fileName(), queryPath);
    QCOMPARE(player(w, false)->fileName(), refPath);
    // One comparison for the swapped pair, none for a half-swapped one.
    QCOMPARE(w.session()->comparisonsStarted(), started + 1);
    // The same shared scenes, seen from the other side.
    const std::vector<tessaly::Segment> after = segmentsInOrder(*w.session());
    QCOMPARE(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        QVERIFY(std::abs(after[i].getStartRef() - before[i].getStartQuery()) <= 25);
        QVERIFY(std::abs(after[i].getStartQuery() - before[i].getStartRef()) <= 25);
    }
    QCOMPARE(child<SegmentList>(w, "segmentList")->count(), static_cast<int>(after.size()));
}

// Choosing the robust method analyses both videos again: the overlay offers "Zrušit" and the
// analysis reports its percentage; meanwhile the classic result is greyed with a note. Escape
// stops it and the method control returns to the result on screen; once the robust result
// exists, going back to the classic one shows it at once.
void ReviewWindowTest::secondMethodCanBeCancelledAndItsOldResultIsMarkedStale() {
    MainWindow w;
    showWithPair(w);
    if (QTest::currentTestFailed()) return;
    ComparisonSession* session = w.session();
    auto* params = child<ParamsController>(w, "paramsController");
    auto* summary = child<QLabel>(w, "lblSummary");
    auto* list = child<SegmentList>(w, "segmentList");
    auto* overlay = w.findChild<ProgressIndicator*>(QStringLiteral("comparisonOverlay"));
    auto* cancel = child<QPushButton>(w, "overlayCancel");
    QVERIFY(overlay && cancel);
    QCOMPARE(cancel->text(), QStringLiteral("Zrušit"));
    const QString classicSummary = summary->text();
    QVERIFY(summary->isEnabled() && list->isEnabled());

    // What the window shows while the robust comparison runs, seen right after it starts.
    struct Seen {
        bool summaryEnabled = true, listEnabled = true, overlayShown = false;
        QString summaryText;
    } seen;
    QObject probe;
    connect(session, &ComparisonSession::comparisonStarted, &probe, [&] {
        seen = {summary->isEnabled(), list->isEnabled(), overlay->isVisible(), summary->text()};
    });

    params->setMethod(tessaly::ComparisonMethod::Robust);
    QVERIFY(session->isComparing());
    activate(w);
    QTest::keyClick(&w, Qt::Key_Escape);
    QVERIFY(!session->isComparing());
    QVERIFY(overlay->isHidden());
    QCOMPARE(params->method(), tessaly::ComparisonMethod::Classic);
    QCOMPARE(session->shownMethod(), tessaly::ComparisonMethod::Classic);
    QCOMPARE(summary->text(), classicSummary);
    QVERIFY(summary->isEnabled() && list->isEnabled());
    QCOMPARE(session->keptResults(tessaly::ComparisonMethod::Robust), 0);

    // Again, to the end this time, watching the analysis' percentage on the way.
    std::vector<int> percents;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &probe, [&] {
        const int percent = session->analysisPercent();
        if (percent >= 0) percents.push_back(percent);
    });
    poll.start(1);
    const int started = session->comparisonsStarted();
    params->setMethod(tessaly::ComparisonMethod::Robust);
    QTRY_VERIFY_WITH_TIMEOUT(session->shownMethod() == tessaly::ComparisonMethod::Robust, 60000);
    poll.stop();
    QVERIFY(seen.overlayShown);
    QVERIFY(!seen.summaryEnabled && !seen.listEnabled);
    QVERIFY2(seen.summaryText.startsWith(QStringLiteral("Zastaralý výsledek")), qPrintable(seen.summaryText));
    QVERIFY(seen.summaryText.endsWith(classicSummary));
    QVERIFY(summary->isEnabled() && list->isEnabled());
    QVERIFY(!summary->text().startsWith(QStringLiteral("Zastaralý")));
    QVERIFY(overlay->isHidden());
    for (size_t i = 0; i < percents.size(); ++i) {
        QVERIFY(percents[i] >= 0 && percents[i] <= 100);
        if (i > 0) QVERIFY(percents[i] >= percents[i - 1]);
    }

    // Back to the classic method: its kept result at once, nothing compared.
    params->setMethod(tessaly::ComparisonMethod::Classic);
    QCOMPARE(session->shownMethod(), tessaly::ComparisonMethod::Classic);
    QVERIFY(!session->isComparing());
    QVERIFY(overlay->isHidden());
    QCOMPARE(session->comparisonsStarted(), started + 1);
    QCOMPARE(summary->text(), classicSummary);
}

void ReviewWindowTest::sliderTooltipGivesOneDirectionForEveryMethod() {
    MainWindow w;
    auto* params = child<ParamsController>(w, "paramsController");
    auto* slider = params->findChild<QSlider*>();
    QVERIFY(slider);
    for (const tessaly::ComparisonMethod method : {tessaly::ComparisonMethod::Robust, tessaly::ComparisonMethod::Classic}) {
        params->setMethod(method);
        const QString tip = slider->toolTip();
        QVERIFY2(tip.contains(QStringLiteral("vpravo (vyšší hodnota) je přísnější, najde méně a kratších shod")),
                 qPrintable(tip));
        QVERIFY(tip.contains(QStringLiteral("obě metody")));
    }
}

QTEST_MAIN(ReviewWindowTest)
#include "review_window_test.moc"
