// ctest-labels: threaded
// The window driven as a person drives it: clicks land where the pointer is (through the window,
// so whatever lies on top takes them), keys go to whatever has them, and what counts is what the
// window then paints and shows. The overlay's button and percentage, the colours of the bars,
// where the keys are and how they come back, the keys of the bars and of the slider, and the
// place kept across a change of method or sensitivity.
#include "mainwindow.h"
#include "WindowPairs.h"
#include "session/ComparisonSession.h"

#include "cvvideoplayer.h"
#include "paramscontroller.h"
#include "progressindicator.h"
#include "similaritytimeline.h"
#include "timelinelegend.h"

#include "TestSupport.h"
#include "TestVideos.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QStyleOptionFrame>
#include <QTabWidget>
#include <QToolTip>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QtTest>

#include <map>
#include <memory>

namespace {

template <typename T>
T* child(QObject& parent, const char* name) {
    T* found = parent.findChild<T*>(QLatin1String(name));
    if (!found) qWarning("no child %s", name);
    return found;
}

// A click where the pointer is over `target`: the window decides which widget takes it.
void clickOn(MainWindow& w, QWidget* target, QPoint at = QPoint(-1, -1)) {
    if (at.x() < 0) at = target->rect().center();
    QTest::mouseClick(w.windowHandle(), Qt::LeftButton, Qt::NoModifier, target->mapTo(&w, at));
    QCoreApplication::processEvents();
}

// A key typed at whatever has the keys.
void type(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(static_cast<QWidget*>(nullptr), key, modifiers);
    QCoreApplication::processEvents();
}

// The widget a click at the middle of `target` would reach.
QWidget* widgetUnder(MainWindow& w, QWidget* target) {
    return w.childAt(target->mapTo(&w, target->rect().center()));
}

struct Frames {
    int ref, query;
    bool operator==(const Frames& other) const { return ref == other.ref && query == other.query; }
};

Frames shownFrames(MainWindow& w) {
    return {child<CvVideoPlayer>(w, "playerRef")->currentFrame(), child<CvVideoPlayer>(w, "playerQry")->currentFrame()};
}

// QVERIFY2 reads its message whether the check passes or not, so the text is owned here.
QByteArray frameText(const Frames& frames) {
    return QString("%1 / %2").arg(frames.ref).arg(frames.query).toUtf8();
}

// Where the slider's handle stands at `share` of its range, in the slider's own pixels.
QPoint sliderPointAt(QSlider* slider, double share) {
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = Qt::Horizontal;
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    const QRect groove = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
    const int handle = slider->style()->pixelMetric(QStyle::PM_SliderLength, &option, slider);
    return QPoint(groove.left() + handle / 2 + static_cast<int>(share * (groove.width() - handle)), slider->height() / 2);
}

// Per item of the bar, the colour painted in the middle of its columns (items too narrow to
// be painted are left out).
std::map<int, QRgb> paintedItemColours(SimilarityTimeline* bar) {
    const QImage painted = bar->grab().toImage();
    std::map<int, std::pair<int, int>> columns;
    for (int x = 0; x < bar->width(); ++x) {
        const int index = bar->itemAt(bar->positionAtColumn(x + 0.5));
        if (index < 0) continue;
        auto found = columns.find(index);
        if (found == columns.end())
            columns[index] = {x, x};
        else
            found->second.second = x;
    }
    std::map<int, QRgb> colours;
    for (const auto& [index, range] : columns)
        if (range.second - range.first >= 6) colours[index] = painted.pixel((range.first + range.second) / 2, 2);
    return colours;
}

}  // namespace

class WindowAsUserTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { dir.reset(); }

    void overlayButtonTakesTheClickAndThePercentageShows();
    void barsTellMatchedFromOwnExtraFootage();
    void keysShowWhereTheyAreAndComeBack();
    void zoomAndScrollKeysTurnTheBars();
    void sliderKeepsTheKeysAfterAClick();
    void placeIsKeptAcrossMethodAndSensitivity();
    void gapTooltipGivesNoRangeWhereAVideoHasNoFrames();
    void tabsAndTheGoToDialogExplainThemselves();

private:
    void showPair(MainWindow& w, const QString& ref, const QString& query);

    std::unique_ptr<tessaly::test::TempDir> dir;
    QString refPath, queryPath, cutPath, unrelatedPath, tailPath;
};

// Reference: scenes A, B, C. Query: D, A, E, C. The cut: A, C (B left out). Unrelated: scene F.
// The tail: B, C (starts where the reference's second scene does).
void WindowAsUserTest::initTestCase() {
    dir = std::make_unique<tessaly::test::TempDir>();
    using tessaly::test::sceneRuns;
    auto write = [this](const char* name, const std::vector<std::pair<int, int>>& runs) {
        tessaly::test::TestVideo video;
        video.scenes = sceneRuns(runs);
        video.frames = static_cast<int>(video.scenes.size());
        tessaly::test::writeTestVideo(dir->file(name), video);
        return QString::fromStdString(dir->file(name));
    };
    refPath = write("reference.avi", {{1, 150}, {2, 100}, {3, 150}});
    queryPath = write("query.avi", {{7, 75}, {1, 150}, {8, 75}, {3, 150}});
    cutPath = write("cut.avi", {{1, 150}, {3, 150}});
    unrelatedPath = write("unrelated.avi", {{9, 150}});
    tailPath = write("tail.avi", {{2, 100}, {3, 150}});
}

void WindowAsUserTest::showPair(MainWindow& w, const QString& ref, const QString& query) {
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    openPairInWindow(w, ref, query);
}

// The overlay lies above every view of the window: its "Zrušit" takes a click where it is seen
// (and so shows its tooltip), and the analysis' percentage is on screen from the start.
void WindowAsUserTest::overlayButtonTakesTheClickAndThePercentageShows() {
    MainWindow w;
    showPair(w, refPath, queryPath);
    if (QTest::currentTestFailed()) return;
    ComparisonSession* session = w.session();
    auto* overlay = w.findChild<ProgressIndicator*>(QStringLiteral("comparisonOverlay"));
    auto* cancel = child<QPushButton>(w, "overlayCancel");
    auto* percent = child<QLabel>(w, "overlayPercent");
    QVERIFY(overlay && cancel && percent);
    QVERIFY(!cancel->toolTip().isEmpty());

    // Looked at while the analysis runs: the click goes in then, as a person's would.
    struct Seen {
        bool overlayShown = false;
        QWidget* underButton = nullptr;
        QWidget* underPercent = nullptr;
        QString percentText;
        bool comparingAfterClick = true;
    } seen;
    QObject probe;
    connect(session, &ComparisonSession::analysisStarted, &probe, [&] {
        if (seen.overlayShown) return;
        seen.overlayShown = overlay->isVisible();
        seen.underButton = widgetUnder(w, cancel);
        seen.underPercent = widgetUnder(w, percent);
        seen.percentText = percent->text();
        clickOn(w, cancel);
        seen.comparingAfterClick = session->isComparing();
    });
    child<ParamsController>(w, "paramsController")->setMethod(tessaly::ComparisonMethod::Robust);
    QTRY_VERIFY_WITH_TIMEOUT(seen.overlayShown, 30000);
    QCOMPARE(seen.underButton, static_cast<QWidget*>(cancel));
    QCOMPARE(seen.underPercent, static_cast<QWidget*>(percent));
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{1,3} %$")).match(seen.percentText).hasMatch(),
             qPrintable(seen.percentText));
    QVERIFY(!seen.comparingAfterClick);
    QVERIFY(overlay->isHidden());
    QCOMPARE(session->shownMethod(), tessaly::ComparisonMethod::Classic);
    QCOMPARE(child<ParamsController>(w, "paramsController")->method(), tessaly::ComparisonMethod::Classic);
}

// Matched footage and footage only one video has never share a colour on either bar, with
// matches or without any.
void WindowAsUserTest::barsTellMatchedFromOwnExtraFootage() {
    for (const QString& query : {cutPath, unrelatedPath}) {
        MainWindow w;
        showPair(w, refPath, query);
        if (QTest::currentTestFailed()) return;
        const std::vector<tessaly::TimelineItem>& items = w.session()->items();
        bool referenceOnly = false;
        for (const char* name : {"timelineRef", "timelineQry", "timelineLocalRef", "timelineLocalQry"}) {
            auto* bar = child<SimilarityTimeline>(w, name);
            const bool referenceBar = QByteArray(name).endsWith("Ref");
            const QRgb match = bar->colorFor(tessaly::TimelineItem::MATCH).rgb();
            for (const auto& [index, colour] : paintedItemColours(bar)) {
                const int kind = items[static_cast<size_t>(index)].kind;
                if (kind == tessaly::TimelineItem::MATCH) {
                    QCOMPARE(colour, match);
                    continue;
                }
                QVERIFY2(colour != match, qPrintable(QString("%1, item %2").arg(name).arg(index)));
                if (kind == tessaly::TimelineItem::GAP_REF && referenceBar) {
                    referenceOnly = true;
                    QCOMPARE(colour, bar->colorFor(tessaly::TimelineItem::GAP_REF).rgb());
                }
            }
        }
        QVERIFY2(referenceOnly, qPrintable(query));
        // The legend names the colour of footage only one video has.
        bool named = false;
        for (const TimelineLegend::Entry& entry : child<TimelineLegend>(w, "timelineLegend")->entries())
            named |= entry.colour.rgb() == child<SimilarityTimeline>(w, "timelineRef")
                                               ->colorFor(tessaly::TimelineItem::GAP_REF)
                                               .rgb();
        QVERIFY(named);
    }
}

// A click on a picture gives that player the keys and frames it in the highlight colour; Escape
// or a click on a part of the window that takes no keys gives them back to the window.
void WindowAsUserTest::keysShowWhereTheyAreAndComeBack() {
    MainWindow w;
    showPair(w, refPath, queryPath);
    if (QTest::currentTestFailed()) return;
    auto* queryPlayer = child<CvVideoPlayer>(w, "playerQry");
    const QRgb highlight = queryPlayer->palette().color(QPalette::Highlight).rgb();
    auto framed = [&] { return queryPlayer->grab().toImage().pixel(1, 1) == highlight; };
    QVERIFY(!framed());

    type(Qt::Key_Up);
    const Frames start = shownFrames(w);
    clickOn(w, queryPlayer);
    QVERIFY(queryPlayer->hasFocus());
    QVERIFY(framed());
    type(Qt::Key_Period);
    QCOMPARE(shownFrames(w), (Frames{start.ref, start.query + 1}));

    type(Qt::Key_Escape);
    QVERIFY(w.hasFocus());
    QVERIFY(!framed());
    type(Qt::Key_Period);
    QCOMPARE(shownFrames(w).ref, start.ref + 1);

    clickOn(w, queryPlayer);
    QVERIFY(framed());
    clickOn(w, child<QLabel>(w, "lblSummary"));
    QVERIFY(w.hasFocus());
    QVERIFY(!framed());
    type(Qt::Key_Period);
    QCOMPARE(shownFrames(w).ref, start.ref + 2);
}

// + − 0 and Shift+arrows turn the combined bars from the window, and from a player with the
// keys too; Shift+arrow scrolls and moves no cursor.
void WindowAsUserTest::zoomAndScrollKeysTurnTheBars() {
    MainWindow w;
    showPair(w, refPath, queryPath);
    if (QTest::currentTestFailed()) return;
    auto* refBar = child<SimilarityTimeline>(w, "timelineRef");
    auto* queryBar = child<SimilarityTimeline>(w, "timelineQry");
    const int bottom = refBar->height() - 1;
    const QRgb bottomBefore = refBar->grab().toImage().pixel(refBar->width() - 2, bottom);
    const Frames start = shownFrames(w);

    type(Qt::Key_Plus);
    QVERIFY(refBar->viewSpan() < 1.0);
    QCOMPARE(queryBar->viewSpan(), refBar->viewSpan());
    // The strip along the bottom shows that the bar is zoomed.
    QVERIFY(refBar->grab().toImage().pixel(refBar->width() - 2, bottom) != bottomBefore);
    const double zoomed = refBar->viewSpan();
    type(Qt::Key_Plus);
    QVERIFY(refBar->viewSpan() < zoomed);
    type(Qt::Key_Minus);
    QCOMPARE(refBar->viewSpan(), zoomed);

    const double left = refBar->viewStart();
    type(Qt::Key_Right, Qt::ShiftModifier);
    QVERIFY(refBar->viewStart() > left);
    QCOMPARE(queryBar->viewStart(), refBar->viewStart());
    type(Qt::Key_Left, Qt::ShiftModifier);
    QCOMPARE(refBar->viewStart(), left);
    QVERIFY2(shownFrames(w) == start, frameText(shownFrames(w)).constData());

    clickOn(w, child<CvVideoPlayer>(w, "playerRef"));
    type(Qt::Key_0);
    QCOMPARE(refBar->viewSpan(), 1.0);
    QCOMPARE(queryBar->viewSpan(), 1.0);
}

// A click on the slider gives it the keys and it keeps them once the new value has been taken:
// End, Home and the arrows move the slider and never the videos.
void WindowAsUserTest::sliderKeepsTheKeysAfterAClick() {
    MainWindow w;
    showPair(w, refPath, queryPath);
    if (QTest::currentTestFailed()) return;
    auto* slider = child<QSlider>(w, "horizontalSlider");
    const Frames start = shownFrames(w);
    const int started = w.session()->comparisonsStarted();
    clickOn(w, slider, sliderPointAt(slider, 0.3));
    QVERIFY(slider->hasFocus());
    QTRY_VERIFY(w.session()->comparisonsStarted() > started);
    QVERIFY(slider->hasFocus());

    type(Qt::Key_End);
    QCOMPARE(slider->value(), slider->maximum());
    type(Qt::Key_Home);
    QCOMPARE(slider->value(), slider->minimum());
    type(Qt::Key_Right);
    QCOMPARE(slider->value(), slider->minimum() + slider->singleStep());
    QTRY_VERIFY_WITH_TIMEOUT(w.session()->hasResult() && !w.session()->isComparing(), 60000);
    QVERIFY2(shownFrames(w) == start, frameText(shownFrames(w)).constData());
}

// A method chosen again (its result kept) or a new sensitivity shows the new result on the
// frames the person was looking at.
void WindowAsUserTest::placeIsKeptAcrossMethodAndSensitivity() {
    MainWindow w;
    showPair(w, refPath, queryPath);
    if (QTest::currentTestFailed()) return;
    ComparisonSession* session = w.session();
    auto* params = child<ParamsController>(w, "paramsController");
    for (int i = 0; i < 12; ++i) type(Qt::Key_Up);
    type(Qt::Key_Period);
    const Frames place = shownFrames(w);
    QVERIFY2(place.ref == 121, frameText(place).constData());
    const QString refLabel = child<QLabel>(w, "lblPositionRef")->text();
    const QString queryLabel = child<QLabel>(w, "lblPositionQry")->text();
    auto samePlace = [&] {
        return shownFrames(w) == place && child<QLabel>(w, "lblPositionRef")->text() == refLabel &&
               child<QLabel>(w, "lblPositionQry")->text() == queryLabel &&
               session->cursors().frame(CursorModel::REF) == place.ref &&
               session->cursors().frame(CursorModel::QUERY) == place.query;
    };

    params->setMethod(tessaly::ComparisonMethod::Robust);
    QTRY_VERIFY_WITH_TIMEOUT(session->shownMethod() == tessaly::ComparisonMethod::Robust && !session->isComparing(),
                             60000);
    QVERIFY2(samePlace(), frameText(shownFrames(w)).constData());
    params->setMethod(tessaly::ComparisonMethod::Classic);
    QCOMPARE(session->shownMethod(), tessaly::ComparisonMethod::Classic);
    QVERIFY(!session->isComparing());
    QVERIFY2(samePlace(), frameText(shownFrames(w)).constData());

    auto* slider = child<QSlider>(w, "horizontalSlider");
    const int started = session->comparisonsStarted();
    clickOn(w, slider, sliderPointAt(slider, 0.6));
    QTRY_VERIFY(session->comparisonsStarted() > started);
    QTRY_VERIFY_WITH_TIMEOUT(!session->isComparing() && session->hasResult(), 60000);
    QVERIFY2(samePlace(), frameText(shownFrames(w)).constData());

    // Another pair starts at its beginning.
    openPairInWindow(w, queryPath, refPath);
    QCOMPARE(shownFrames(w), (Frames{0, 0}));
}

// Footage only the reference has, before the query's first frame: the query bar's tooltip over
// it gives the query no frames.
void WindowAsUserTest::gapTooltipGivesNoRangeWhereAVideoHasNoFrames() {
    MainWindow w;
    showPair(w, refPath, tailPath);
    if (QTest::currentTestFailed()) return;
    auto* bar = child<SimilarityTimeline>(w, "timelineQry");
    int column = -1;
    for (int x = 0; x < bar->width() && column < 0; ++x) {
        const int index = bar->itemAt(bar->positionAtColumn(x + 0.5));
        if (index >= 0 && w.session()->items()[static_cast<size_t>(index)].kind == tessaly::TimelineItem::GAP_REF)
            column = x + 3;
    }
    QVERIFY(column >= 0);
    const QPoint at(column, bar->height() / 2);
    QHelpEvent over(QEvent::ToolTip, at, bar->mapToGlobal(at));
    QApplication::sendEvent(bar, &over);
    QTRY_VERIFY(!QToolTip::text().isEmpty());
    const QString tip = QToolTip::text();
    QToolTip::hideText();
    QVERIFY2(tip.contains(QString::fromUtf8("\nanalyzované video: —")), qPrintable(tip));
    QVERIFY2(tip.contains(QString::fromUtf8("kontrolní video: snímky 1–")), qPrintable(tip));
}

void WindowAsUserTest::tabsAndTheGoToDialogExplainThemselves() {
    MainWindow w;
    showPair(w, refPath, queryPath);
    if (QTest::currentTestFailed()) return;
    auto* tabs = child<QTabWidget>(w, "viewTabs");
    for (int i = 0; i < tabs->count(); ++i) QVERIFY2(!tabs->tabToolTip(i).isEmpty(), qPrintable(tabs->tabText(i)));

    type(Qt::Key_G, Qt::ControlModifier);
    QDialog* dialog = nullptr;
    QTRY_VERIFY((dialog = w.findChild<QDialog*>("goToDialog")) && dialog->isVisible());
    auto* position = dialog->findChild<QLineEdit*>("position");
    QVERIFY(position);
    // The example in the empty field is shown whole.
    QStyleOptionFrame option;
    option.initFrom(position);
    const QRect text = position->style()->subElementRect(QStyle::SE_LineEditContents, &option, position);
    QVERIFY2(text.width() >= position->fontMetrics().horizontalAdvance(position->placeholderText()),
             qPrintable(QString::number(text.width())));
    dialog->reject();
}

QTEST_MAIN(WindowAsUserTest)
#include "window_as_user_test.moc"
