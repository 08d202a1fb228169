/*
 * Drives the SimilarityTimeline widget through QtTest: each private slot builds a bar from
 * TimelineItem lists, then checks hit testing, cursor placement, painted pixels, drags and clicks,
 * zooming, scrolling, tooltips and linked views. The item helpers give widths that make exact
 * fractions, so most expected values are worked out by hand from item widths and widget width.
 * Pixel checks grab the widget to an image and compare RGB values at chosen columns. Event checks
 * send synthetic mouse, wheel, key and help events and record cursorMoved, segmentClicked and
 * viewChanged with QSignalSpy. Bar positions are fractions of the whole bar in 0..1; in an
 * unzoomed bar, drags and painting map them over width - 1 columns, while clicks map them over the
 * full width.
 */
#include "similaritytimeline.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QImage>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QHelpEvent>
#include <QToolTip>
#include <QtTest>

#include <cmath>
#include <vector>

namespace {

TimelineItem itemOf(int kind, double refDuration, double queryDuration, int start) {
    TimelineItem item;
    item.refStart = item.refEnd = start;
    item.queryStart = item.queryEnd = start;
    item.refDuration = refDuration;
    item.queryDuration = queryDuration;
    item.kind = kind;
    return item;
}

// The three items of a 250 + 250 frame comparison with one match: widths 4.8, 2.0 and 4.0 s.
std::vector<TimelineItem> exampleItems() {
    tessaly::VideoSequence::Meta meta;
    meta.fps = 25.0;
    meta.length = 250;
    // Both videos share the same meta: 250 frames at 25 fps, or 10 s each.
    tessaly::Segments segments(meta, meta);
    // Reference frames 100-149 match query frames 120-169. Before the match the query has 120
    // frames (4.8 s) against the reference's 100 (4.0 s). The match is 50 frames (2.0 s). After it
    // there are 100 reference frames against 80 query frames (4.0 s against 3.2 s). That gives
    // widths 4.8, 2.0 and 4.0, for a total of 10.8.
    segments.add(cv::makePtr<tessaly::Segment>(100, 149, 120, 169));
    return SimilarityTimeline::buildItems(segments);
}

// Widths 1, 2 and 1 (total 4): every border lies on an exactly representable fraction.
std::vector<TimelineItem> binaryItems() {
    // Borders fall at 0.25 and 0.75 of the bar; on a 400 px bar the items cover columns 0-99,
    // 100-299 and 300-399.
    return {itemOf(TimelineItem::GAP_BOTH, 1.0, 0.5, 0), itemOf(TimelineItem::MATCH, 2.0, 2.0, 10),
            itemOf(TimelineItem::GAP_REF, 1.0, 0.25, 20)};
}

// A QColor built from a QRgb ignores alpha, so comparisons check only red, green and blue.
QColor pixelAt(const QImage& image, int x, int y) {
    return QColor(image.pixel(x, y));
}

// Formats a colour for failure messages.
QString rgbText(const QColor& c) {
    return QString("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

// Sends a move with the left button held and no button changing, as a drag delivers it; sendEvent
// dispatches synchronously, so the widget's state can be checked right after.
void moveMouse(QWidget* widget, int x, int y) {
    const QPoint pos(x, y);
    QMouseEvent event(QEvent::MouseMove, pos, widget->mapToGlobal(pos), Qt::NoButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Column where the widget draws the cursor in an unzoomed bar: the position scales over width - 1
// columns and rounds up, e.g. 400 px and 0.5 give ceil(399 * 0.5) = 200.
int cursorColumnOf(const SimilarityTimeline& timeline) {
    return static_cast<int>(std::ceil((timeline.width() - 1) * timeline.cursorPosition()));
}

}  // namespace

// Each private slot is a test case; a slot ending in _data feeds rows to the slot of the same name
// without that suffix, which then runs once per row.
class SimilarityTimelineTest : public QObject {
    Q_OBJECT

private slots:
    void formHasItsNamesAndSize();
    void tooltipDescribesTheItemUnderThePointer_data();
    void tooltipDescribesTheItemUnderThePointer();

    void itemAtFindsItemsAndBorders_data();
    void itemAtFindsItemsAndBorders();
    void itemAtOnEmptyTimelineFindsNothing();

    void setCursorPlacesAtFractionOfItem();
    void setCursorIgnoresOutOfRangeIndicesAndPositions();
    void setItemsSortsAndResetsCursorAndDrag();

    void paintsEachKindInItsSideColour_data();
    void paintsEachKindInItsSideColour();
    void hatchesOnlyTheItemUnderTheCursor();
    void noHatchWhenHighlightIsOff();
    void paintsCursorLineAndTriangles();
    void emptyTimelineIsDarkGrey();

    void pressNearCursorStartsDrag_data();
    void pressNearCursorStartsDrag();
    void dragReportsItemAndPosition();
    void dragPastEitherEdgeHoldsCursorAtTheEnd();
    void releaseAfterDragReportsNoClick();
    void clickReportsPositionDividedByWidth();
    void clickLeftOfWidgetReportsNegativePositions();
    void clickRightOfWidgetReportsNothing();
    void emptyTimelineIgnoresClicks();

    // View start and span are fractions of the bar; the unzoomed view is start 0, span 1.
    void wheelZoomKeepsThePointOnScreenAndClicksFollow();
    void deepestZoomShowsEveryFrameSeveralPixelsWide();
    void zoomedOutManyItemsLeaveNoColumnUnpainted();
    void keysAndSidewaysWheelZoomAndScroll_data();
    void keysAndSidewaysWheelZoomAndScroll();
    void cursorLeavingTheViewBringsItAlong();
    void captionIsPaintedAtTheLeftEnd();
    void linkedBarsZoomAndScrollTogether();
};

// Checks the defaults before any items are set: object names, the 940 x 35 size, a borderless
// frame, a zero-margin grid, the cursor at 0 and no drag.
void SimilarityTimelineTest::formHasItsNamesAndSize() {
    SimilarityTimeline timeline;
    QCOMPARE(timeline.objectName(), QString("SimilarityTimeline"));
    QCOMPARE(timeline.size(), QSize(940, 35));
    QCOMPARE(timeline.windowTitle(), QString("Form"));
    auto* frame = timeline.findChild<QFrame*>("frame");
    QVERIFY(frame);
    QCOMPARE(frame->frameShape(), QFrame::NoFrame);
    QCOMPARE(frame->frameShadow(), QFrame::Raised);
    auto* grid = timeline.findChild<QGridLayout*>("gridLayout");
    QVERIFY(grid);
    QCOMPARE(grid->contentsMargins(), QMargins(0, 0, 0, 0));
    QCOMPARE(timeline.cursorPosition(), 0.0);
    QVERIFY(!timeline.isDragging());
}

// Rows for the bar with widths 1, 2 and 1. A border belongs to the item on its left. An x before
// the bar extrapolates from the first item: -0.125 / 0.25 = -0.5. An x past 1.0 finds nothing. An
// x that is 1/1024 past the first border lies (1/1024) / 0.5 = 1/512 into the second item.
void SimilarityTimelineTest::itemAtFindsItemsAndBorders_data() {
    QTest::addColumn<double>("x");
    QTest::addColumn<int>("index");
    QTest::addColumn<double>("fraction");
    QTest::newRow("left edge") << 0.0 << 0 << 0.0;
    QTest::newRow("inside first") << 0.125 << 0 << 0.5;
    QTest::newRow("first border belongs left") << 0.25 << 0 << 1.0;
    QTest::newRow("just after first border") << 0.25 + 1.0 / 1024 << 1 << 1.0 / 512;
    QTest::newRow("inside second") << 0.5 << 1 << 0.5;
    QTest::newRow("second border belongs left") << 0.75 << 1 << 1.0;
    QTest::newRow("right edge") << 1.0 << 2 << 1.0;
    QTest::newRow("before the bar") << -0.125 << 0 << -0.5;
    QTest::newRow("beyond the bar") << 1.0 + 1.0 / 1024 << -1 << -7.0;
}

void SimilarityTimelineTest::itemAtFindsItemsAndBorders() {
    QFETCH(double, x);
    QFETCH(int, index);
    QFETCH(double, fraction);
    SimilarityTimeline timeline;
    timeline.setItems(binaryItems());
    double found = -7.0;  // untouched when nothing is found
    QCOMPARE(timeline.itemAt(x, &found), index);
    QCOMPARE(found, fraction);
    // The overload without a fraction must find the same index.
    QCOMPARE(timeline.itemAt(x), index);
}

// With no items every x finds -1, and the fraction out-parameter is left as it was.
void SimilarityTimelineTest::itemAtOnEmptyTimelineFindsNothing() {
    SimilarityTimeline timeline;
    double fraction = -7.0;
    QCOMPARE(timeline.itemAt(0.0, &fraction), -1);
    QCOMPARE(timeline.itemAt(0.5, &fraction), -1);
    QCOMPARE(fraction, -7.0);
}

// setCursor turns an item index and a fraction of that item into a bar position: item 1 at 0.5 is
// 4.8 s plus half of 2.0 s, out of 10.8 s.
void SimilarityTimelineTest::setCursorPlacesAtFractionOfItem() {
    SimilarityTimeline timeline;
    timeline.setItems(exampleItems());
    timeline.setCursor(0, 1.0);
    QCOMPARE(timeline.cursorPosition(), 4.8 / 10.8);
    timeline.setCursor(1, 0.5);
    QCOMPARE(timeline.cursorPosition(), (4.8 + 1.0) / 10.8);
    timeline.setCursor(2, 1.0);
    QCOMPARE(timeline.cursorPosition(), 1.0);
    // setCursorPosition takes the bar fraction directly.
    timeline.setCursorPosition(0.25);
    QCOMPARE(timeline.cursorPosition(), 0.25);
}

// Every rejected call leaves the cursor where it was. Rejected calls are positions outside 0..1,
// NaN, indices outside the item list, and item fractions that would land past either end of the
// bar.
void SimilarityTimelineTest::setCursorIgnoresOutOfRangeIndicesAndPositions() {
    SimilarityTimeline timeline;
    timeline.setCursor(0, 0.5);  // no items at all
    QCOMPARE(timeline.cursorPosition(), 0.0);

    timeline.setItems(exampleItems());
    timeline.setCursor(1, 0.5);
    const double before = timeline.cursorPosition();
    timeline.setCursorPosition(1.5);
    timeline.setCursorPosition(-0.01);
    timeline.setCursorPosition(std::nan(""));
    timeline.setCursor(3, 0.0);
    timeline.setCursor(-1, 0.5);
    timeline.setCursor(2, 1.5);    // past the right end of the bar
    timeline.setCursor(0, -0.5);   // before the left end
    QCOMPARE(timeline.cursorPosition(), before);
}

// New items must end a drag in progress and return the cursor to 0, and the items are ordered
// before their widths are laid out.
void SimilarityTimelineTest::setItemsSortsAndResetsCursorAndDrag() {
    SimilarityTimeline timeline;
    timeline.resize(400, 20);
    timeline.setItems(binaryItems());
    timeline.setCursorPosition(0.5);
    // The press lands on the cursor's own column, which starts a drag.
    QTest::mousePress(&timeline, Qt::LeftButton, Qt::NoModifier, QPoint(cursorColumnOf(timeline), 10));
    QVERIFY(timeline.isDragging());

    // Given out of order, the items come back ordered by refStart and then queryStart.
    std::vector<TimelineItem> shuffled = {itemOf(TimelineItem::MATCH, 2.0, 2.0, 10),
                                          itemOf(TimelineItem::GAP_REF, 1.0, 0.25, 20),
                                          itemOf(TimelineItem::GAP_BOTH, 1.0, 0.5, 0)};
    // Gives the MATCH a queryStart of 5 so that it sorts after sameRefStart, which shares refStart
    // 10 but has queryStart 1.
    shuffled[0].queryStart = 5;
    TimelineItem sameRefStart = itemOf(TimelineItem::GAP_QUERY, 1.0, 1.0, 10);
    sameRefStart.queryStart = 1;
    shuffled.push_back(sameRefStart);
    timeline.setItems(shuffled);
    QVERIFY(!timeline.isDragging());
    QCOMPARE(timeline.cursorPosition(), 0.0);
    // Widths in bar order: 1 (GAP_BOTH), 1 (GAP_QUERY, queryStart 1), 2 (MATCH, queryStart 5), 1.
    double fraction = 0.0;
    // The total width is 5, with borders at 0.2, 0.4 and 0.8. So x = 0.3 is (0.3 - 0.2) / 0.2 =
    // 0.5 into item 1, and x = 0.6 is (0.6 - 0.4) / 0.4 = 0.5 into item 2.
    QCOMPARE(timeline.itemAt(0.3, &fraction), 1);
    QCOMPARE(fraction, 0.5);
    QCOMPARE(timeline.itemAt(0.6, &fraction), 2);
    QCOMPARE(fraction, 0.5);
}

// Expected colours per side: MATCH and GAP_BOTH look the same on both sides, while GAP_QUERY and
// GAP_REF swap between a side's own-extra colour and that side's gap colour.
void SimilarityTimelineTest::paintsEachKindInItsSideColour_data() {
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QColor>("colour");
    const QColor match(155, 211, 97), refGap(243, 190, 83), queryGap(224, 76, 146), bothGap(237, 146, 68),
        ownExtra(118, 168, 222);
    QTest::newRow("ref GAP_QUERY") << 0 << int(TimelineItem::GAP_QUERY) << refGap;
    QTest::newRow("ref GAP_REF") << 0 << int(TimelineItem::GAP_REF) << ownExtra;
    QTest::newRow("ref GAP_BOTH") << 0 << int(TimelineItem::GAP_BOTH) << bothGap;
    QTest::newRow("ref MATCH") << 0 << int(TimelineItem::MATCH) << match;
    QTest::newRow("query GAP_QUERY") << 1 << int(TimelineItem::GAP_QUERY) << ownExtra;
    QTest::newRow("query GAP_REF") << 1 << int(TimelineItem::GAP_REF) << queryGap;
    QTest::newRow("query GAP_BOTH") << 1 << int(TimelineItem::GAP_BOTH) << bothGap;
    QTest::newRow("query MATCH") << 1 << int(TimelineItem::MATCH) << match;
}

void SimilarityTimelineTest::paintsEachKindInItsSideColour() {
    QFETCH(int, side);
    QFETCH(int, kind);
    QFETCH(QColor, colour);
    // Four items of one second each on a 400 px bar: 100 px per item, kind in the third slot.
    const int kinds[] = {TimelineItem::MATCH, TimelineItem::GAP_BOTH, kind, TimelineItem::MATCH};
    std::vector<TimelineItem> items;
    for (int i = 0; i < 4; ++i) items.push_back(itemOf(kinds[i], 1.0, 1.0, i * 10));
    SimilarityTimeline timeline;
    timeline.resize(400, 20);
    // With highlighting off no hatch is drawn; the cursor stays at 0, in column 0, far from the
    // sampled item.
    timeline.setHighlightCurrent(false);
    // The side values 0 and 1 from the data rows are cast straight to the enum.
    timeline.setSide(static_cast<SimilarityTimeline::Side>(side));
    timeline.setItems(items);
    const QImage image = timeline.grab().toImage();
    // Columns 201-293 in steps of 7 stay inside the third item (columns 200-299) and clear of its
    // border columns.
    for (int x = 201; x < 300; x += 7)
        for (int y = 0; y < 20; y += 3)
            QVERIFY2(pixelAt(image, x, y) == colour,
                     qPrintable(QString("pixel %1,%2 is %3").arg(x).arg(y).arg(rgbText(pixelAt(image, x, y)))));
}

// With highlighting on by default, the item under the cursor is hatched in gray over its colour,
// and the other items stay plain.
void SimilarityTimelineTest::hatchesOnlyTheItemUnderTheCursor() {
    SimilarityTimeline timeline;
    timeline.resize(400, 40);
    timeline.setItems(binaryItems());  // items at columns 0-99, 100-299, 300-399
    timeline.setCursor(1, 0.5);        // column ceil(399 * 0.5) = 200
    const QImage image = timeline.grab().toImage();
    const QColor hatch(Qt::gray), match(155, 211, 97), bothGap(237, 146, 68), ownExtraOnRefSide(118, 168, 222);
    int hatchPixels = 0, plainPixels = 0;
    // Inside the middle item, away from its borders and the cursor, every pixel must be hatch gray
    // or the match colour, and the plain colour must outnumber the hatch.
    for (int x = 110; x < 290; ++x) {
        if (std::abs(x - 200) < 16) continue;  // the cursor and its triangles
        for (int y = 0; y < 40; ++y) {
            const QColor c = pixelAt(image, x, y);
            QVERIFY2(c == hatch || c == match, qPrintable(rgbText(c)));
            (c == hatch ? hatchPixels : plainPixels)++;
        }
    }
    QVERIFY(hatchPixels > 0);
    QVERIFY(plainPixels > hatchPixels);
    // Rows 14-25 of the outer items must keep their plain colours: the GAP_BOTH colour, and for
    // GAP_REF on the default side, the own-extra colour.
    for (int y = 14; y < 26; ++y) {
        for (int x = 10; x < 90; ++x) QCOMPARE(pixelAt(image, x, y), bothGap);
        for (int x = 310; x < 390; ++x) QCOMPARE(pixelAt(image, x, y), ownExtraOnRefSide);
    }
}

void SimilarityTimelineTest::noHatchWhenHighlightIsOff() {
    SimilarityTimeline timeline;
    timeline.resize(400, 40);
    timeline.setHighlightCurrent(false);
    timeline.setItems(binaryItems());
    timeline.setCursor(1, 0.5);
    const QImage image = timeline.grab().toImage();
    for (int x = 110; x < 180; ++x)
        for (int y = 0; y < 40; ++y) QCOMPARE(pixelAt(image, x, y), QColor(155, 211, 97));
}

// The cursor is drawn as a one-pixel black line over the full height plus a triangle at the top
// edge and one at the bottom edge. At rows 1 and 38, 7 px to either side is inside a triangle and
// 14 px is outside it. At row 20 only the line's own column is black.
void SimilarityTimelineTest::paintsCursorLineAndTriangles() {
    SimilarityTimeline timeline;
    timeline.resize(400, 40);  // triangles b = (int)(40 * 0.3) = 12 pixels
    timeline.setHighlightCurrent(false);
    timeline.setItems(binaryItems());
    timeline.setCursorPosition(0.5);  // column ceil(399 * 0.5) = 200
    const QImage image = timeline.grab().toImage();
    const QColor black(Qt::black), match(155, 211, 97);
    for (int y = 0; y < 40; ++y) QCOMPARE(pixelAt(image, 200, y), black);
    // Inside both triangles near their bases, outside them further out or towards the middle.
    QCOMPARE(pixelAt(image, 193, 1), black);
    QCOMPARE(pixelAt(image, 207, 1), black);
    QCOMPARE(pixelAt(image, 193, 38), black);
    QCOMPARE(pixelAt(image, 207, 38), black);
    QCOMPARE(pixelAt(image, 200 - 14, 1), match);
    QCOMPARE(pixelAt(image, 200 + 14, 38), match);
    for (int x = 190; x <= 210; ++x)
        if (x != 200) QCOMPARE(pixelAt(image, x, 20), match);
}

// Without items the whole widget is dark gray, and no cursor line is drawn even though a position
// was set.
void SimilarityTimelineTest::emptyTimelineIsDarkGrey() {
    SimilarityTimeline timeline;
    timeline.resize(300, 20);
    timeline.setCursorPosition(0.5);
    const QImage image = timeline.grab().toImage();
    for (int x = 0; x < 300; x += 3)
        for (int y = 0; y < 20; ++y) QCOMPARE(pixelAt(image, x, y), QColor(Qt::darkGray));
}

// A press starts a drag when it is within 4 px of the cursor column on either side and inside the
// widget's 20 rows; 5 px off, or row 20, does not start one.
void SimilarityTimelineTest::pressNearCursorStartsDrag_data() {
    QTest::addColumn<int>("dx");
    QTest::addColumn<int>("y");
    QTest::addColumn<bool>("drags");
    QTest::newRow("on the line") << 0 << 10 << true;
    QTest::newRow("4 px left") << -4 << 10 << true;
    QTest::newRow("4 px right") << 4 << 10 << true;
    QTest::newRow("5 px left") << -5 << 10 << false;
    QTest::newRow("5 px right") << 5 << 10 << false;
    QTest::newRow("top row") << 0 << 0 << true;
    QTest::newRow("bottom row") << 0 << 19 << true;
    QTest::newRow("below the widget") << 0 << 20 << false;
}

void SimilarityTimelineTest::pressNearCursorStartsDrag() {
    QFETCH(int, dx);
    QFETCH(int, y);
    QFETCH(bool, drags);
    SimilarityTimeline timeline;
    timeline.resize(400, 20);
    timeline.setItems(binaryItems());
    timeline.setCursorPosition(0.5);
    QSignalSpy moved(&timeline, &SimilarityTimeline::cursorMoved);
    // A cursor at 0.5 on a 400 px bar sits in column 200.
    QTest::mousePress(&timeline, Qt::LeftButton, Qt::NoModifier, QPoint(200 + dx, y));
    QCOMPARE(timeline.isDragging(), drags);
    // In every row, mouse tracking follows the drag state.
    QCOMPARE(timeline.hasMouseTracking(), drags);
    moveMouse(&timeline, 100, 10);
    QCOMPARE(moved.count(), drags ? 1 : 0);
    // A dragged cursor divides the column by width - 1, giving 100 / 399.
    QCOMPARE(timeline.cursorPosition(), drags ? 100.0 / 399 : 0.5);
}

// At 541 px, width - 1 = 540 columns cover 10.8 s: 50 px per second.
void SimilarityTimelineTest::dragReportsItemAndPosition() {
    SimilarityTimeline timeline;
    timeline.resize(541, 20);  // W - 1 = 540 columns of 10.8 s: 50 px per second
    timeline.setItems(exampleItems());
    QSignalSpy moved(&timeline, &SimilarityTimeline::cursorMoved);
    QSignalSpy clicked(&timeline, &SimilarityTimeline::segmentClicked);
    QTest::mousePress(&timeline, Qt::RightButton, Qt::NoModifier, QPoint(2, 5));  // any button
    // Column 2 is within 4 px of the cursor, which sits in column 0.
    QVERIFY(timeline.isDragging());

    struct Step { int x; int index; double fraction; };
    // x = 120 is 2.4 s, half of item 0 (4.8 s). x = 290 is 5.8 s, which is 1.0 s into item 1 (it
    // starts at 4.8 s and is 2.0 s wide). x = 440 is 8.8 s, which is 2.0 s into item 2 (it starts
    // at 6.8 s and is 4.0 s wide). x = 0 is the left edge.
    const Step steps[] = {{120, 0, 0.5}, {290, 1, 0.5}, {440, 2, 0.5}, {0, 0, 0.0}};
    for (const Step& s : steps) {
        moveMouse(&timeline, s.x, 10);
        // cursorMoved carries the item index, the fraction within that item and the bar position;
        // takeLast also removes that entry from the spy.
        const QList<QVariant> args = moved.takeLast();
        QCOMPARE(args.at(0).toInt(), s.index);
        QCOMPARE(args.at(1).toDouble(), s.fraction);
        QCOMPARE(args.at(2).toDouble(), s.x / 540.0);
        QCOMPARE(timeline.cursorPosition(), s.x / 540.0);
    }
    QCOMPARE(clicked.count(), 0);
}

// Moves beyond the widget clamp the position to 1.0 or 0.0 and report the last or first item at
// its end.
void SimilarityTimelineTest::dragPastEitherEdgeHoldsCursorAtTheEnd() {
    SimilarityTimeline timeline;
    timeline.resize(541, 20);
    timeline.setItems(exampleItems());
    QSignalSpy moved(&timeline, &SimilarityTimeline::cursorMoved);
    QTest::mousePress(&timeline, Qt::LeftButton, Qt::NoModifier, QPoint(0, 10));
    moveMouse(&timeline, 900, 10);
    QCOMPARE(timeline.cursorPosition(), 1.0);
    QList<QVariant> args = moved.takeLast();
    QCOMPARE(args.at(0).toInt(), 2);
    QCOMPARE(args.at(1).toDouble(), 1.0);
    QCOMPARE(args.at(2).toDouble(), 1.0);
    // The cursor line now sits in the last column.
    QImage image = timeline.grab().toImage();
    // ceil(540 * 1.0) = 540 is the widget's last column.
    QCOMPARE(pixelAt(image, 540, 10), QColor(Qt::black));

    moveMouse(&timeline, -300, 10);
    QCOMPARE(timeline.cursorPosition(), 0.0);
    args = moved.takeLast();
    QCOMPARE(args.at(0).toInt(), 0);
    QCOMPARE(args.at(1).toDouble(), 0.0);
    QCOMPARE(args.at(2).toDouble(), 0.0);
}

// The press at column 3 is near the cursor in column 0, so it starts a drag; the release ends the
// drag and turns tracking off without reporting a click.
void SimilarityTimelineTest::releaseAfterDragReportsNoClick() {
    SimilarityTimeline timeline;
    timeline.resize(541, 20);
    timeline.setItems(exampleItems());
    QSignalSpy moved(&timeline, &SimilarityTimeline::cursorMoved);
    QSignalSpy clicked(&timeline, &SimilarityTimeline::segmentClicked);
    QTest::mousePress(&timeline, Qt::LeftButton, Qt::NoModifier, QPoint(3, 10));
    moveMouse(&timeline, 300, 10);
    QTest::mouseRelease(&timeline, Qt::LeftButton, Qt::NoModifier, QPoint(300, 10));
    QVERIFY(!timeline.isDragging());
    QVERIFY(!timeline.hasMouseTracking());
    QCOMPARE(clicked.count(), 0);
    // Once the drag is over, moves no longer move the cursor.
    moveMouse(&timeline, 100, 10);
    // The only cursorMoved is the one from the move to 300 during the drag.
    QCOMPARE(moved.count(), 1);
    QCOMPARE(timeline.cursorPosition(), 300 / 540.0);
}

// Unlike a drag, a click maps x over the full width, here 540 px for 10.8 s. x = 345 is 6.9 s,
// which is 0.1 s into item 2 (it starts at 6.8 s). x = 270 is 5.4 s, which is 0.6 / 2.0 into item
// 1. x = 60 is 1.2 / 4.8 into item 0. x = 540 is the right edge, which belongs to item 2.
void SimilarityTimelineTest::clickReportsPositionDividedByWidth() {
    SimilarityTimeline timeline;
    timeline.resize(540, 20);  // a click divides by W = 540: 50 px per second
    timeline.setItems(exampleItems());
    QSignalSpy moved(&timeline, &SimilarityTimeline::cursorMoved);
    QSignalSpy clicked(&timeline, &SimilarityTimeline::segmentClicked);
    struct Click { int x; int index; double fraction; };
    const Click clicks[] = {{345, 2, 0.1 / 4.0}, {270, 1, 0.3}, {60, 0, 0.25}, {540, 2, 1.0}};
    for (const Click& c : clicks) {
        // Each click lands far from the cursor in column 0, so no drag starts.
        QTest::mouseClick(&timeline, Qt::LeftButton, Qt::NoModifier, QPoint(c.x, 10));
        QVERIFY(!timeline.isDragging());
        const QList<QVariant> args = clicked.takeLast();
        QCOMPARE(args.at(0).toInt(), c.index);
        QCOMPARE(args.at(1).toDouble(), c.fraction);
        QCOMPARE(args.at(2).toDouble(), c.x / 540.0);
    }
    // A click reports; it does not move the cursor by itself.
    QCOMPARE(timeline.cursorPosition(), 0.0);
    QCOMPARE(moved.count(), 0);
}

// The press at 100 is away from the cursor, so no drag starts, and the reported position comes
// from the release point: -27 / 540 = -0.05, which is -0.54 s into the 4.8 s first item.
void SimilarityTimelineTest::clickLeftOfWidgetReportsNegativePositions() {
    SimilarityTimeline timeline;
    timeline.resize(540, 20);
    timeline.setItems(exampleItems());
    QSignalSpy clicked(&timeline, &SimilarityTimeline::segmentClicked);
    QTest::mousePress(&timeline, Qt::LeftButton, Qt::NoModifier, QPoint(100, 10));
    QTest::mouseRelease(&timeline, Qt::LeftButton, Qt::NoModifier, QPoint(-27, 10));
    QCOMPARE(clicked.count(), 1);
    const QList<QVariant> args = clicked.takeFirst();
    QCOMPARE(args.at(0).toInt(), 0);
    QCOMPARE(args.at(1).toDouble(), -0.54 / 4.8);
    QCOMPARE(args.at(2).toDouble(), -0.05);
}

// A release at 541 / 540, just past 1.0, hits no item, so segmentClicked is not emitted.
void SimilarityTimelineTest::clickRightOfWidgetReportsNothing() {
    SimilarityTimeline timeline;
    timeline.resize(540, 20);
    timeline.setItems(exampleItems());
    QSignalSpy clicked(&timeline, &SimilarityTimeline::segmentClicked);
    QTest::mousePress(&timeline, Qt::LeftButton, Qt::NoModifier, QPoint(100, 10));
    QTest::mouseRelease(&timeline, Qt::LeftButton, Qt::NoModifier, QPoint(541, 10));
    QCOMPARE(clicked.count(), 0);
}

// Without items no click is reported, including one at column 1 right beside the cursor's column
// 0.
void SimilarityTimelineTest::emptyTimelineIgnoresClicks() {
    SimilarityTimeline timeline;
    timeline.resize(540, 20);
    QSignalSpy clicked(&timeline, &SimilarityTimeline::segmentClicked);
    QTest::mouseClick(&timeline, Qt::LeftButton, Qt::NoModifier, QPoint(200, 10));
    QTest::mouseClick(&timeline, Qt::LeftButton, Qt::NoModifier, QPoint(1, 10));
    QCOMPARE(clicked.count(), 0);
}

// The first tooltip line for each kind; the strings are compared exactly as given.
void SimilarityTimelineTest::tooltipDescribesTheItemUnderThePointer_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("first");
    QTest::newRow("match") << int(TimelineItem::MATCH) << QString::fromUtf8("Shoda");
    QTest::newRow("query has more") << int(TimelineItem::GAP_QUERY)
                                   << QString::fromUtf8("Záběry navíc v analyzovaném videu");
    QTest::newRow("reference has more") << int(TimelineItem::GAP_REF)
                                       << QString::fromUtf8("Záběry navíc v kontrolním videu");
    QTest::newRow("both differ") << int(TimelineItem::GAP_BOTH) << QString::fromUtf8("Rozdílné záběry v obou videích");
}

// describe shows frames counted from 1 (25-74 becomes 26-75) and times as each frame index divided
// by its rate. So the end time is the start of the last frame: 74 / 25 = 2.960 s, 300 / 30 =
// 10.000 s and 330 / 30 = 11.000 s.
void SimilarityTimelineTest::tooltipDescribesTheItemUnderThePointer() {
    QFETCH(int, kind);
    QFETCH(QString, first);
    TimelineItem item;
    item.kind = kind;
    item.refStart = 25;
    item.refEnd = 74;
    item.queryStart = 300;
    item.queryEnd = 330;
    item.refDuration = 2.0;
    item.queryDuration = 31 / 30.0;
    const QString expected = first + QString::fromUtf8(
                                         "\nkontrolní video: snímky 26–75 (00:00:01.000–00:00:02.960)"
                                         "\nanalyzované video: snímky 301–331 (00:00:10.000–00:00:11.000)");
    QCOMPARE(SimilarityTimeline::describe(item, 25.0, 30.0), expected);

    // The tooltip event over the bar shows it; beyond the last item there is none.
    SimilarityTimeline timeline;
    timeline.resize(400, 20);
    // A single item fills the bar, so column 200 is over it.
    timeline.setItems({item});
    timeline.setFrameRates(25.0, 30.0);
    timeline.show();
    // Tooltips are shown only for a window that has been shown and exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&timeline));
    QHelpEvent over(QEvent::ToolTip, QPoint(200, 10), timeline.mapToGlobal(QPoint(200, 10)));
    QApplication::sendEvent(&timeline, &over);
    // QTRY_COMPARE keeps running the event loop and retrying until the text matches or its timeout
    // passes.
    QTRY_COMPARE(QToolTip::text(), expected);
    QToolTip::hideText();
}

namespace {

// `count` items one frame (at 25 fps) wide, alternately matches and gaps of both.
std::vector<TimelineItem> frameWideItems(int count) {
    std::vector<TimelineItem> items;
    items.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        items.push_back(itemOf(i % 2 ? TimelineItem::GAP_BOTH : TimelineItem::MATCH, 0.04, 0.04, i));
    return items;
}

// Sends one wheel event at mid height. An angle delta of 120 units is one notch, positive for
// forward. The pixel delta is empty, so only the angle delta carries the turn.
void turnWheel(QWidget* widget, int x, int notches, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    const QPointF pos(x, widget->height() / 2);
    QWheelEvent wheel(pos, QPointF(widget->mapToGlobal(pos.toPoint())), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &wheel);
}

}  // namespace

// The bar is 100 + 200 + 100 = 400 s. Two notches forward zoom in around column 300, leave the bar
// position under that column unchanged, and emit viewChanged once for the single event.
void SimilarityTimelineTest::wheelZoomKeepsThePointOnScreenAndClicksFollow() {
    SimilarityTimeline timeline;
    timeline.resize(400, 20);
    timeline.setItems({itemOf(TimelineItem::GAP_BOTH, 100.0, 100.0, 0), itemOf(TimelineItem::MATCH, 200.0, 200.0, 10),
                       itemOf(TimelineItem::GAP_REF, 100.0, 25.0, 20)});
    timeline.setFrameRates(25.0, 25.0);
    QSignalSpy viewed(&timeline, &SimilarityTimeline::viewChanged);
    const double under = timeline.positionAtColumn(300);
    turnWheel(&timeline, 300, 2);
    QCOMPARE(viewed.count(), 1);
    QVERIFY(timeline.viewSpan() < 1.0);
    QVERIFY(std::abs(timeline.positionAtColumn(300) - under) < 1e-9);

    // A click in the zoomed bar reports the place of the bar under the pointer, not its column
    // share of the widget.
    QSignalSpy clicked(&timeline, &SimilarityTimeline::segmentClicked);
    QTest::mouseClick(&timeline, Qt::LeftButton, Qt::NoModifier, QPoint(100, 10));
    QCOMPARE(clicked.count(), 1);
    // Argument 2 of segmentClicked is the bar position; in a zoomed view it must equal
    // positionAtColumn of the clicked column.
    const double global = clicked.at(0).at(2).toDouble();
    QVERIFY(std::abs(global - timeline.positionAtColumn(100)) < 1e-9);
    double fraction = 0.0;
    // The reported index must agree with itemAt at that position.
    QCOMPARE(clicked.at(0).at(0).toInt(), timeline.itemAt(global, &fraction));

    // Turning back as far zooms out to the whole bar, never past it.
    turnWheel(&timeline, 300, -5);
    QCOMPARE(timeline.viewStart(), 0.0);
    QCOMPARE(timeline.viewSpan(), 1.0);
}

// Two hours of video must read to the frame: at the deepest zoom every frame is a band of its
// own colour at least MIN_FRAME_PIXELS wide, and each band is the item the bar reports there.
void SimilarityTimelineTest::deepestZoomShowsEveryFrameSeveralPixelsWide() {
    SimilarityTimeline timeline;
    timeline.resize(400, 20);
    timeline.setHighlightCurrent(false);
    // 180000 one-frame items at 25 fps make 7200 s, or two hours.
    timeline.setItems(frameWideItems(180000));
    timeline.setFrameRates(25.0, 25.0);
    timeline.setCursorPosition(0.9);
    // Forty zoom steps must end at the floor that minimumViewSpan reports, and the view must still
    // contain the cursor at 0.9.
    for (int i = 0; i < 40; ++i) timeline.zoomIn();
    QCOMPARE(timeline.viewSpan(), timeline.minimumViewSpan());
    QVERIFY(timeline.viewStart() < 0.9 && timeline.viewStart() + timeline.viewSpan() > 0.9);

    const QImage image = timeline.grab().toImage();
    const int y = 5;  // above the view marker, below nothing else
    int bandStart = 0, bands = 0;
    // Walks row 5 and closes a band whenever the colour changes; x runs to the width inclusive so
    // that the last band is closed too.
    for (int x = 1; x <= image.width(); ++x) {
        if (x < image.width() && pixelAt(image, x, y) == pixelAt(image, x - 1, y)) continue;
        // Cursor column in the zoomed view: the view-relative position is scaled over width - 1
        // columns and rounded up.
        const int cursorColumn = static_cast<int>(std::ceil(399 * (0.9 - timeline.viewStart()) / timeline.viewSpan()));
        const bool cutByEdge = bandStart == 0 || x == image.width();
        // Bands touching a widget edge or within 7 px of the cursor line are clipped there, so
        // their widths are not checked.
        const bool cutByCursor = bandStart <= cursorColumn + 7 && x >= cursorColumn - 7;
        if (!cutByEdge && !cutByCursor) {
            // A band may be at most one pixel narrower than MIN_FRAME_PIXELS.
            QVERIFY2(x - bandStart >= SimilarityTimeline::MIN_FRAME_PIXELS - 1, qPrintable(QString::number(x)));
            ++bands;
            const int middle = (bandStart + x) / 2;
            // The band's middle column must show the colour of the item the bar reports there,
            // with odd indices being GAP_BOTH.
            const int index = timeline.itemAt(timeline.positionAtColumn(middle));
            QCOMPARE(pixelAt(image, middle, y),
                     timeline.colorFor(index % 2 ? TimelineItem::GAP_BOTH : TimelineItem::MATCH));
        }
        bandStart = x;
    }
    // Requires at least 400 / 10 - 2 = 38 whole bands across the bar.
    QVERIFY(bands >= 400 / 10 - 2);
}

// 36000 one-frame items (1440 s) on 640 px put about 56 items in each column; every column outside
// the cursor must still show an item colour rather than a background.
void SimilarityTimelineTest::zoomedOutManyItemsLeaveNoColumnUnpainted() {
    SimilarityTimeline timeline;
    timeline.resize(640, 20);
    timeline.setItems(frameWideItems(36000));
    timeline.setCursorPosition(0.5);
    const QImage image = timeline.grab().toImage();
    const QColor match = timeline.colorFor(TimelineItem::MATCH);
    const QColor gap = timeline.colorFor(TimelineItem::GAP_BOTH);
    for (int x = 0; x < image.width(); ++x) {
        if (std::abs(x - cursorColumnOf(timeline)) <= 7) continue;  // the cursor and its triangles
        const QColor c = pixelAt(image, x, 10);
        QVERIFY2(c == match || c == gap, qPrintable(QString("column %1 is %2").arg(x).arg(rgbText(c))));
    }
}

// Zoom keys scale the span by 2.25 around the cursor and keep it in the middle: + gives a span of
// 0.25 / 2.25 starting half of that before 0.375, and - gives 0.5625 starting at 0.09375. Shift
// with an arrow scrolls by half a span, 0.125. Each Shift wheel notch scrolls 0.05 against the
// turn: one notch back moves 0.25 to 0.3, and ten forward would pass 0, so the start stops at 0.
void SimilarityTimelineTest::keysAndSidewaysWheelZoomAndScroll_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("wheelNotches");  // with Shift; 0 = a key instead
    QTest::addColumn<double>("expectedStart");
    QTest::addColumn<double>("expectedSpan");
    // Every row starts from the view [0.25, 0.5) with the cursor in its middle, at 0.375.
    QTest::newRow("+ zooms in at the cursor") << int(Qt::Key_Plus) << 0 << 0 << 0.375 - 0.125 / 2.25 << 0.25 / 2.25;
    QTest::newRow("- zooms out at the cursor") << int(Qt::Key_Minus) << 0 << 0 << 0.375 - 0.125 * 2.25 << 0.25 * 2.25;
    QTest::newRow("0 shows the whole") << int(Qt::Key_0) << 0 << 0 << 0.0 << 1.0;
    QTest::newRow("Shift+Right scrolls half a view") << int(Qt::Key_Right) << int(Qt::ShiftModifier) << 0 << 0.375 << 0.25;
    QTest::newRow("Shift+Left stops at the start") << int(Qt::Key_Left) << int(Qt::ShiftModifier) << 0 << 0.125 << 0.25;
    QTest::newRow("Shift+wheel back scrolls right") << 0 << 0 << -1 << 0.3 << 0.25;
    QTest::newRow("Shift+wheel forth scrolls left") << 0 << 0 << 10 << 0.0 << 0.25;
}

void SimilarityTimelineTest::keysAndSidewaysWheelZoomAndScroll() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, wheelNotches);
    QFETCH(double, expectedStart);
    QFETCH(double, expectedSpan);
    SimilarityTimeline timeline;
    timeline.resize(400, 20);
    // Two items of 200 s each, 400 s in all.
    timeline.setItems({itemOf(TimelineItem::MATCH, 200.0, 200.0, 0), itemOf(TimelineItem::GAP_BOTH, 200.0, 100.0, 5000)});
    timeline.setFrameRates(25.0, 25.0);
    // The cursor set next lies inside this view, so setting it leaves the view unchanged.
    timeline.setView(0.25, 0.25);
    timeline.setCursorPosition(0.375);
    // Rows with wheel notches turn the wheel with Shift at column 200; other rows click the key
    // with the row's modifiers.
    if (wheelNotches != 0)
        turnWheel(&timeline, 200, wheelNotches, Qt::ShiftModifier);
    else
        QTest::keyClick(&timeline, static_cast<Qt::Key>(key), Qt::KeyboardModifiers(modifiers));
    QVERIFY2(std::abs(timeline.viewStart() - expectedStart) < 1e-9, qPrintable(QString::number(timeline.viewStart())));
    QVERIFY2(std::abs(timeline.viewSpan() - expectedSpan) < 1e-9, qPrintable(QString::number(timeline.viewSpan())));
}

// A cursor moved outside the view scrolls the view to include it and emits viewChanged; a cursor
// moved inside the view changes nothing.
void SimilarityTimelineTest::cursorLeavingTheViewBringsItAlong() {
    SimilarityTimeline timeline;
    timeline.resize(400, 20);
    timeline.setItems({itemOf(TimelineItem::MATCH, 400.0, 400.0, 0)});
    timeline.setFrameRates(25.0, 25.0);
    timeline.setView(0.0, 0.25);
    QSignalSpy viewed(&timeline, &SimilarityTimeline::viewChanged);
    timeline.setCursorPosition(0.2);  // in view: nothing moves
    QCOMPARE(viewed.count(), 0);
    timeline.setCursorPosition(0.6);
    QCOMPARE(viewed.count(), 1);
    QVERIFY(timeline.viewStart() < 0.6 && timeline.viewStart() + timeline.viewSpan() > 0.6);
    // The cursor is drawn where it now is in the view.
    const QImage image = timeline.grab().toImage();
    const int column = static_cast<int>(std::ceil(399 * (0.6 - timeline.viewStart()) / timeline.viewSpan()));
    QCOMPARE(pixelAt(image, column, 10), QColor(Qt::black));
}

// A caption is drawn over the left end of the bar and nowhere else. The cursor at 1.0 sits in
// column 399, away from the checked columns.
void SimilarityTimelineTest::captionIsPaintedAtTheLeftEnd() {
    SimilarityTimeline timeline;
    timeline.resize(400, 24);
    timeline.setHighlightCurrent(false);
    timeline.setItems({itemOf(TimelineItem::MATCH, 10.0, 10.0, 0)});
    timeline.setCursorPosition(1.0);
    const QColor match = timeline.colorFor(TimelineItem::MATCH);
    // Counts pixels, not columns, that differ from the match colour between columns from and to.
    auto columnsNotMatch = [&](const QImage& image, int from, int to) {
        int count = 0;
        for (int x = from; x < to; ++x)
            for (int y = 0; y < image.height(); ++y) count += pixelAt(image, x, y) != match;
        return count;
    };
    QCOMPARE(columnsNotMatch(timeline.grab().toImage(), 0, 300), 0);
    timeline.setCaption(QString::fromUtf8("kontrolní video"));
    const QImage captioned = timeline.grab().toImage();
    // More than 100 differing pixels in the first 40 columns show that the caption was drawn
    // there.
    QVERIFY(columnsNotMatch(captioned, 0, 40) > 100);
    // The rest of the bar keeps its colour.
    QCOMPARE(columnsNotMatch(captioned, 200, 300), 0);
}

// linkViews ties the two bars' views together: a wheel zoom on one bar and scrollBy on the other
// are both mirrored, so a column maps to the same bar position in both.
void SimilarityTimelineTest::linkedBarsZoomAndScrollTogether() {
    SimilarityTimeline reference, query;
    for (SimilarityTimeline* bar : {&reference, &query}) {
        bar->resize(400, 20);
        bar->setItems({itemOf(TimelineItem::MATCH, 300.0, 300.0, 0), itemOf(TimelineItem::GAP_REF, 100.0, 20.0, 7500)});
        bar->setFrameRates(25.0, 25.0);
    }
    SimilarityTimeline::linkViews(&reference, &query);
    turnWheel(&query, 100, 3);
    QVERIFY(reference.viewSpan() < 1.0);
    QCOMPARE(reference.viewStart(), query.viewStart());
    QCOMPARE(reference.viewSpan(), query.viewSpan());
    // scrollBy(1.0) on the reference must move the query's view start as well.
    reference.scrollBy(1.0);
    QCOMPARE(query.viewStart(), reference.viewStart());
    // The same moment stands in the same column of both bars.
    QCOMPARE(query.positionAtColumn(250), reference.positionAtColumn(250));
}

// Generates main, which creates the application object that widgets need and runs every slot.
QTEST_MAIN(SimilarityTimelineTest)
#include "similaritytimeline_test.moc"
