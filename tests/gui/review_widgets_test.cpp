// The review tools beside the players: the list of matched segments, the comparison of the two
// current frames and the comparison picture, each checked by what it shows and what it asks for.
#include "comparisonpictureview.h"
#include "framecompareview.h"
#include "segmentlist.h"
#include "similaritytimeline.h"
#include "timelinelegend.h"

#include "SegmentListChecks.h"
#include "TestVideos.h"

#include <QHeaderView>
#include <QPainter>
#include <QSignalSpy>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <set>

namespace {

// Builds Segments whose reference and query both run at fps and have 3000 frames. Each array holds
// the reference first frame, reference last frame, query first frame and query last frame. The
// displayed times confirm this: at 25 fps, {0, 99, 1000, 1099} shows 0:00.000–0:03.960 against
// 0:40.000–0:43.960.
tessaly::Segments segmentsOf(const std::vector<std::array<int, 4>>& ranges, double fps = 25.0) {
    tessaly::VideoSequence::Meta meta;
    meta.fps = fps;
    meta.length = 3000;
    tessaly::Segments segments(meta, meta);
    for (const auto& r : ranges) segments.add(cv::makePtr<tessaly::Segment>(r[0], r[1], r[2], r[3]));
    return segments;
}

// The Mat wraps the QImage's own pixels and uses bytesPerLine as its row step, since QImage pads
// each row to 4 bytes. cvtColor therefore writes the RGB result straight into the image. The Mat
// header is dropped and the QImage keeps the memory. The input must be 8-bit BGR with three
// channels.
QImage imageOf(const cv::Mat& bgr) {
    QImage rgb(bgr.cols, bgr.rows, QImage::Format_RGB888);
    cv::Mat target(bgr.rows, bgr.cols, CV_8UC3, rgb.bits(), static_cast<size_t>(rgb.bytesPerLine()));
    cv::cvtColor(bgr, target, cv::COLOR_BGR2RGB);
    return rgb;
}

// A picture with structure everywhere and no symmetry, 16:9.
QImage scene(int width = 320, int height = 180) { return imageOf(tessaly::test::testFrame(3, 10, 40, width, height)); }

// A single-colour frame, 16:9 by default, so each pixel's expected colour is known exactly.
QImage filled(const QColor& colour, int width = 160, int height = 90) {
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(colour);
    return image;
}

// Mean grey level of a picture's part: how much two frames still differ after alignment.
double meanLevel(const QImage& image, const QRect& area) {
    // Both bounds are inclusive, matching QRect's right() and bottom(). qGray weights the three
    // channels into one level from 0 to 255.
    double sum = 0.0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) sum += qGray(image.pixel(x, y));
    return sum / (area.width() * area.height());
}

}  // namespace

// The cases work either on shown widgets, read back through grab() at known pixels, or on the
// static compose, pictureRect and estimateAlignment helpers.
class ReviewWidgetsTest : public QObject {
    Q_OBJECT

private slots:
    void segmentListShowsSegmentsInReferenceOrder();
    void segmentListKeepsEveryColumnInView_data();
    void segmentListKeepsEveryColumnInView();
    void segmentListWithoutConfidencesHidesTheColumn();
    void segmentClickAsksForBothStarts();
    void nextAndPreviousWalkFromThePlayersPosition_data();
    void nextAndPreviousWalkFromThePlayersPosition();
    void segmentListFollowsThePlayers();

    void sideBySideShowsBothFramesWhole();
    void wipeShowsReferenceLeftOfTheDividerAndFollowsADrag();
    void differenceIsBlackWhereTheFramesAgree();
    void neighbouringFramesAreComparedAsTheyAre();
    void alignmentUndoesWhatTheCopyDid_data();
    void alignmentUndoesWhatTheCopyDid();
    void panelButtonsSwitchTheMode();

    void pictureClickGivesTheFramesOfTheCell_data();
    void pictureClickGivesTheFramesOfTheCell();
    void pictureMarksWhereThePlayersStand();

    void legendExplainsEveryMarkOfTheBars();
    void legendFlowsOntoMoreLinesInANarrowWindow_data();
    void legendFlowsOntoMoreLinesInANarrowWindow();
};

// Rows are sorted by reference start, whatever order the segments arrive in, and each confidence
// moves with its segment. So 0.97, given for the second segment, ends up in row 0. That row's
// length, 100 frames at 25 fps, reads "4,0 s" with a decimal comma. End times show the start of
// the last frame: 99 / 25 = 3.96 s.
void ReviewWidgetsTest::segmentListShowsSegmentsInReferenceOrder() {
    SegmentList list;
    list.resize(600, 200);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    // Found in another order than the reference's, as the robust method may.
    list.setResult(segmentsOf({{500, 749, 100, 349}, {0, 99, 1000, 1099}}), {0.64, 0.97});
    QCOMPARE(list.count(), 2);
    QCOMPARE(list.text(0, SegmentList::NUMBER), QString("1"));
    QCOMPARE(list.text(0, SegmentList::REFERENCE), QString::fromUtf8("0:00.000–0:03.960"));
    QCOMPARE(list.text(0, SegmentList::QUERY), QString::fromUtf8("0:40.000–0:43.960"));
    QCOMPARE(list.text(0, SegmentList::LENGTH), QString::fromUtf8("4,0 s"));
    QCOMPARE(list.text(0, SegmentList::CONFIDENCE), QString::fromUtf8("0,97"));
    QCOMPARE(list.text(1, SegmentList::REFERENCE), QString::fromUtf8("0:20.000–0:29.960"));
    QCOMPARE(list.text(1, SegmentList::CONFIDENCE), QString::fromUtf8("0,64"));
    QVERIFY(!list.tree()->isColumnHidden(SegmentList::CONFIDENCE));
    // Frames in the tooltip count from 1, like the players' labels.
    QCOMPARE(list.tree()->topLevelItem(1)->toolTip(SegmentList::LENGTH),
             QString::fromUtf8("kontrolní video: snímky 501–750\nanalyzované video: snímky 101–350"));
}

// However narrow the list, every column stays in view and no time is cut off: the times give up
// digits of the second (rounded), then the segments' ends. Hours appear in every row of a video
// that reaches an hour, and only there.
void ReviewWidgetsTest::segmentListKeepsEveryColumnInView_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<double>("fps");
    QTest::addColumn<int>("end");          // the first segment's last reference frame
    QTest::addColumn<QStringList>("readings");  // what the first reference cell may show
    // 25 frames/s: frame 1049 is 41.96 s, frame 1299 is 51.96 s, frame 90099 is 1 h 0 min 3.96 s.
    const QStringList hours = {QString::fromUtf8("0:00:41.960–1:00:03.960"), QString::fromUtf8("0:00:42.0–1:00:04.0"),
                               QString::fromUtf8("0:00:42–1:00:04"), "0:00:41.960", "0:00:42.0", "0:00:42"};
    const QStringList minutes = {QString::fromUtf8("0:41.960–0:51.960"), QString::fromUtf8("0:42.0–0:52.0"),
                                 QString::fromUtf8("0:42–0:52"), "0:41.960", "0:42.0", "0:42"};
    // Only the widest layouts must give the full form. A middle width may show any of the six
    // readings, and a narrow minutes-only list must drop the segment ends, leaving one of the last
    // three.
    QTest::newRow("wide, an hour") << 1200 << 25.0 << 90099 << QStringList(hours.mid(0, 1));
    QTest::newRow("middle, an hour") << 480 << 25.0 << 90099 << hours;
    QTest::newRow("wide, minutes") << 800 << 25.0 << 1299 << QStringList(minutes.mid(0, 1));
    QTest::newRow("narrow, minutes") << 280 << 25.0 << 1299 << QStringList(minutes.mid(3));
    // Without a frame rate no time can be computed, and the cell shows a placeholder.
    QTest::newRow("no frame rate") << 280 << 0.0 << 1299 << QStringList{"--:--"};
}

void ReviewWidgetsTest::segmentListKeepsEveryColumnInView() {
    QFETCH(int, width);
    QFETCH(double, fps);
    QFETCH(int, end);
    QFETCH(QStringList, readings);
    SegmentList list;
    list.resize(width, 200);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    // The second segment starts right after the first one ends in the reference, so it stays row
    // 1. With an end of 90099 the reference passes one hour, and its times gain an hour field.
    tessaly::Segments segments = segmentsOf({{1049, end, 0, 99}, {end + 1, end + 100, 200, 299}}, fps);
    list.setResult(segments, {0.5, 0.75});
    // Lets the list finish laying out for the given width before its texts are read.
    QCoreApplication::processEvents();
    QVERIFY2(readings.contains(list.text(0, SegmentList::REFERENCE)), qPrintable(list.text(0, SegmentList::REFERENCE)));
    // The query never reaches an hour: no hours there, whatever the reference has.
    if (fps > 0.0) QVERIFY2(list.text(0, SegmentList::QUERY).startsWith("0:00"), qPrintable(list.text(0, SegmentList::QUERY)));
    // This also holds for the "--:--" placeholder when there is no frame rate.
    QVERIFY(!list.text(0, SegmentList::QUERY).startsWith("0:00:"));
    QVERIFY(!list.tree()->isColumnHidden(SegmentList::CONFIDENCE));
    verifyColumnsInView(list);
}

// An empty confidence list hides the column, and a later result with confidences shows it again.
// An empty result leaves no rows, either in the count or in the tree.
void ReviewWidgetsTest::segmentListWithoutConfidencesHidesTheColumn() {
    SegmentList list;
    list.setResult(segmentsOf({{0, 49, 0, 49}}), {});
    QVERIFY(list.tree()->isColumnHidden(SegmentList::CONFIDENCE));
    // A new result replaces the old rows.
    list.setResult(segmentsOf({{0, 49, 0, 49}, {60, 99, 60, 99}, {200, 249, 300, 349}}), {0.5, 0.6, 0.7});
    QCOMPARE(list.count(), 3);
    QVERIFY(!list.tree()->isColumnHidden(SegmentList::CONFIDENCE));
    list.setResult(segmentsOf({}), {});
    QCOMPARE(list.count(), 0);
    QCOMPARE(list.tree()->topLevelItemCount(), 0);
}

// Rows are in reference order, so {500, 749, 100, 349} is row 1. One click sends one signal
// carrying the row and both starts, 500 and 100, and the clicked row becomes current.
void ReviewWidgetsTest::segmentClickAsksForBothStarts() {
    SegmentList list;
    list.resize(500, 200);
    list.setResult(segmentsOf({{0, 99, 1000, 1099}, {500, 749, 100, 349}}), {});
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QSignalSpy activated(&list, &SegmentList::segmentActivated);
    QTreeWidget* tree = list.tree();
    const QRect second = tree->visualItemRect(tree->topLevelItem(1));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
    QCOMPARE(activated.count(), 1);
    QCOMPARE(activated.at(0).at(0).toInt(), 1);
    QCOMPARE(activated.at(0).at(1).toInt(), 500);
    QCOMPARE(activated.at(0).at(2).toInt(), 100);
    QCOMPARE(list.currentRow(), 1);
}

// Once sorted, the starts 100, 400 and 900 are rows 0, 1 and 2. nextAfter gives the first row
// starting strictly after the frame, and previousBefore the last row starting strictly before it.
// So at 150, next is row 1 and previous is row 0, the segment's own start. At 100, next skips to
// row 1 and nothing lies before.
void ReviewWidgetsTest::nextAndPreviousWalkFromThePlayersPosition_data() {
    QTest::addColumn<int>("refFrame");
    QTest::addColumn<int>("next");
    QTest::addColumn<int>("previous");
    // Segments start at reference frames 100, 400 and 900.
    QTest::newRow("before all") << 0 << 0 << -1;
    QTest::newRow("on the first start") << 100 << 1 << -1;
    QTest::newRow("inside the first: back to its start") << 150 << 1 << 0;
    QTest::newRow("in a gap") << 600 << 2 << 1;
    QTest::newRow("on the last start") << 900 << -1 << 1;
    QTest::newRow("after all") << 2000 << -1 << 2;
}

void ReviewWidgetsTest::nextAndPreviousWalkFromThePlayersPosition() {
    QFETCH(int, refFrame);
    QFETCH(int, next);
    QFETCH(int, previous);
    SegmentList list;
    // The segments are given out of reference order, so the returned indices must be those of the
    // sorted rows.
    list.setResult(segmentsOf({{400, 499, 0, 99}, {100, 199, 200, 299}, {900, 999, 500, 599}}), {});
    QCOMPARE(list.nextAfter(refFrame), next);
    QCOMPARE(list.previousBefore(refFrame), previous);
    QSignalSpy activated(&list, &SegmentList::segmentActivated);
    list.activateNext(refFrame);
    list.activatePrevious(refFrame);
    // Only a segment that exists is asked for.
    QCOMPARE(activated.count(), int(next >= 0) + int(previous >= 0));
}

// followPosition selects the row whose reference range holds the frame, ends included. 450 lies in
// 400..499 (row 1), 199 is the last frame of 100..199 (row 0), and 300 lies in no segment, which
// leaves no current row (-1).
void ReviewWidgetsTest::segmentListFollowsThePlayers() {
    SegmentList list;
    list.setResult(segmentsOf({{100, 199, 200, 299}, {400, 499, 0, 99}}), {});
    QSignalSpy activated(&list, &SegmentList::segmentActivated);
    list.followPosition(450);
    QCOMPARE(list.currentRow(), 1);
    list.followPosition(199);
    QCOMPARE(list.currentRow(), 0);
    list.followPosition(300);
    QCOMPARE(list.currentRow(), -1);
    // Following never moves the players.
    QCOMPARE(activated.count(), 0);
}

// compose draws into the given size. Side by side, each 160×90 frame fills its own half of 320×90,
// so pixels 155 and 165 lie just either side of the middle.
void ReviewWidgetsTest::sideBySideShowsBothFramesWhole() {
    const QImage shown = FrameCompareView::compose(FrameCompareView::SIDE_BY_SIDE, filled(Qt::red), filled(Qt::blue), {},
                                                   QSize(320, 90), 0.5);
    QCOMPARE(shown.size(), QSize(320, 90));
    QCOMPARE(QColor(shown.pixel(5, 45)), QColor(Qt::red));
    QCOMPARE(QColor(shown.pixel(155, 45)), QColor(Qt::red));
    QCOMPARE(QColor(shown.pixel(165, 45)), QColor(Qt::blue));
    QCOMPARE(QColor(shown.pixel(315, 45)), QColor(Qt::blue));
    // A missing query leaves its half black; the reference is still there.
    const QImage alone =
        FrameCompareView::compose(FrameCompareView::DIFFERENCE, filled(Qt::red), QImage(), {}, QSize(320, 90), 0.5);
    // The mode is DIFFERENCE, yet the left half still shows plain red: with no query no difference
    // is drawn, and the two halves are laid out instead.
    QCOMPARE(QColor(alone.pixel(80, 45)), QColor(Qt::red));
    QCOMPARE(QColor(alone.pixel(240, 45)), QColor(Qt::black));
}

// The divider starts at the middle, x = 160. After a press at 200 and a move to 80 the position is
// 80 / 320 = 0.25. The divider goes to where the pointer is; moving it by the drag's 120-pixel
// distance would have left it at 40.
void ReviewWidgetsTest::wipeShowsReferenceLeftOfTheDividerAndFollowsADrag() {
    FrameCompareView view;
    view.resize(320, 180);
    view.setMode(FrameCompareView::WIPE);
    view.setFrames(filled(Qt::red, 320, 180), filled(Qt::blue, 320, 180));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Grabs the widget afresh each time, so a colour read after the drag reflects the repainted
    // divider.
    auto columnColour = [&](int x) { return QColor(view.grab().toImage().pixel(x, 90)); };
    QCOMPARE(columnColour(150), QColor(Qt::red));
    QCOMPARE(columnColour(170), QColor(Qt::blue));

    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(200, 90));
    // Built by hand so the move event carries the held left button in its buttons field.
    QMouseEvent move(QEvent::MouseMove, QPoint(80, 90), view.mapToGlobal(QPoint(80, 90)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&view, &move);
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(80, 90));
    QCOMPARE(view.wipePosition(), 0.25);
    QCOMPARE(columnColour(75), QColor(Qt::red));
    QCOMPARE(columnColour(80), QColor(Qt::white));  // the divider itself
    QCOMPARE(columnColour(85), QColor(Qt::blue));
    QCOMPARE(columnColour(170), QColor(Qt::blue));
}

// The query's top-left 80×45 block is brighter by 40 per channel, clamped at 255.
void ReviewWidgetsTest::differenceIsBlackWhereTheFramesAgree() {
    QImage ref = scene();
    QImage query = ref.copy();
    // One corner brightened by exactly 40 levels.
    for (int y = 0; y < 45; ++y)
        for (int x = 0; x < 80; ++x) {
            const QColor c(ref.pixel(x, y));
            query.setPixel(x, y, qRgb(std::min(255, c.red() + 40), std::min(255, c.green() + 40), std::min(255, c.blue() + 40)));
        }
    // Same size as the frames: no scaling blurs the border of the changed corner.
    const QImage shown = FrameCompareView::compose(FrameCompareView::DIFFERENCE, ref, query, {}, QSize(320, 180), 0.5);
    // Away from the corner the frames are identical, so the difference must be exactly zero.
    QCOMPARE(meanLevel(shown, QRect(100, 60, 200, 100)), 0.0);
    const double corner = meanLevel(shown, QRect(5, 5, 60, 30));
    // Clamping makes some pixels differ by less than 40, so the mean may fall below 40, but not to
    // 30 or below.
    QVERIFY2(corner > 30.0 && corner <= 40.0, qPrintable(QString::number(corner)));
}

// Two frames of one stretch of footage a few frames apart, as the frame comparison meets them
// inside a match: nearly alike as they are, and alike mirrored too where the picture is close to
// symmetric. As they are must win; only a clearly better alignment may replace it.
void ReviewWidgetsTest::neighbouringFramesAreComparedAsTheyAre() {
    auto imageOf = [](const cv::Mat& bgr) {
        QImage image(bgr.cols, bgr.rows, QImage::Format_RGB888);
        cv::Mat target(bgr.rows, bgr.cols, CV_8UC3, image.bits(), static_cast<size_t>(image.bytesPerLine()));
        cv::cvtColor(bgr, target, cv::COLOR_BGR2RGB);
        return image;
    };
    // Twelve scenes with three starting points give 36 pairs. Any pair judged mirrored, or given a
    // crop area on either side, is counted, and both totals must stay 0.
    int mirrored = 0, cropped = 0;
    for (int scene = 1; scene <= 12; ++scene)
        for (int first : {0, 40, 90}) {
            const QImage ref = imageOf(tessaly::test::testFrame(scene, first, 100 + first, 320, 180));
            const QImage query = imageOf(tessaly::test::testFrame(scene, first + 3, 517 + first, 320, 180));
            const FrameAlignment alignment = estimateAlignment(ref, query);
            mirrored += alignment.mirrored;
            // A null refArea and a null queryArea mean that neither side is cropped.
            cropped += !alignment.refArea.isNull() || !alignment.queryArea.isNull();
        }
    QCOMPARE(mirrored, 0);
    QCOMPARE(cropped, 0);
}

void ReviewWidgetsTest::alignmentUndoesWhatTheCopyDid_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("mirrored");
    QTest::newRow("the same picture") << "none" << false;
    QTest::newRow("mirrored") << "mirror" << true;
    QTest::newRow("letter-boxed in 4:3") << "letterbox" << false;
    QTest::newRow("cut to 4:3") << "crop" << false;
    QTest::newRow("cut to 4:3 and mirrored") << "crop+mirror" << true;
}

// The copy is made from the 320×180 scene. "crop" keeps columns 40..279, a 240×180 4:3 cut, and
// "mirror" flips the result left to right. "letterbox" draws the whole scene at 240×135 with its
// top at 22 on black: 240 × 9 / 16 = 135, and (180 − 135) / 2 rounds down to 22. "crop+mirror"
// passes both the prefix and the suffix checks.
void ReviewWidgetsTest::alignmentUndoesWhatTheCopyDid() {
    QFETCH(QString, change);
    QFETCH(bool, mirrored);
    const QImage ref = scene(320, 180);
    QImage query = ref;
    if (change.startsWith("crop")) query = ref.copy(QRect(40, 0, 240, 180));
    if (change.endsWith("mirror")) query = query.mirrored(true, false);
    if (change == "letterbox") {
        query = QImage(240, 180, QImage::Format_RGB888);
        query.fill(Qt::black);
        QPainter painter(&query);
        painter.drawImage(QRect(0, 22, 240, 135), ref);
    }
    const FrameAlignment alignment = estimateAlignment(ref, query);
    QCOMPARE(alignment.mirrored, mirrored);
    // Aligned, the difference is what scaling leaves; unaligned (for any change) it is large.
    const QSize size(320, 180);
    const QImage aligned = FrameCompareView::compose(FrameCompareView::DIFFERENCE, ref, query, alignment, size, 0.5);
    // The compared area is the picture's place in the output, shrunk by 4 pixels on each side so
    // the scaled edges do not count.
    const QRect inside = FrameCompareView::pictureRect(ref, alignment, size).adjusted(4, 4, -4, -4);
    const double left = meanLevel(aligned, inside);
    QVERIFY2(left < 12.0, qPrintable(QString("mean difference %1").arg(left)));
    if (change != "none") {
        const QImage plain = FrameCompareView::compose(FrameCompareView::DIFFERENCE, ref, query, {}, size, 0.5);
        // Unaligned, the difference must be clearly larger: with an aligned mean of 5, it must
        // exceed 20.
        QVERIFY(meanLevel(plain, QRect(4, 4, 312, 172)) > 2 * left + 10.0);
    }
}

// The buttons are found by object name. Clicking "Rozdíl" sets DIFFERENCE. A mode set directly on
// the view checks the matching button and unchecks "Rozdíl", so the buttons follow the view, not
// only clicks.
void ReviewWidgetsTest::panelButtonsSwitchTheMode() {
    FrameComparePanel panel;
    auto* difference = panel.findChild<QToolButton*>("btnCompareMode2");
    QVERIFY(difference);
    QCOMPARE(difference->text(), QString::fromUtf8("Rozdíl"));
    QTest::mouseClick(difference, Qt::LeftButton);
    QCOMPARE(panel.view()->mode(), FrameCompareView::DIFFERENCE);
    // A mode set from elsewhere (a key) shows on the buttons.
    panel.view()->setMode(FrameCompareView::WIPE);
    QVERIFY(panel.findChild<QToolButton*>("btnCompareMode1")->isChecked());
    QVERIFY(!difference->isChecked());
}

// scale is the picture pixels per grid cell, block the number of cells merged into one picture
// pixel, and cells the side of the square grid.
void ReviewWidgetsTest::pictureClickGivesTheFramesOfTheCell_data() {
    QTest::addColumn<int>("scale");
    QTest::addColumn<int>("block");
    QTest::addColumn<int>("cells");  // a square grid
    QTest::newRow("cells scaled up") << 8 << 1 << 20;
    QTest::newRow("cells reduced by blocks") << 1 << 4 << 640;
}

void ReviewWidgetsTest::pictureClickGivesTheFramesOfTheCell() {
    QFETCH(int, scale);
    QFETCH(int, block);
    QFETCH(int, cells);
    // The picture's side is ceil(cells / block) × scale. That is 20 / 1 × 8 = 160 and 640 / 4 × 1
    // = 160, so both rows give a 160-pixel picture, shown at twice that size.
    const int side = (cells + block - 1) / block * scale;
    std::vector<int> refFrames, queryFrames;
    for (int i = 0; i < cells; ++i) {
        refFrames.push_back(i * 10);
        queryFrames.push_back(i * 7 + 3);
    }
    ComparisonPictureView view;
    view.resize(side * 2, side * 2);
    view.setPicture(filled(Qt::gray, side, side), {scale, block}, refFrames, queryFrames);
    // The view is resized to double the picture's side, so the square picture fills it exactly.
    QCOMPARE(view.pictureRect(), QRect(0, 0, side * 2, side * 2));
    QSignalSpy clicked(&view, &ComparisonPictureView::pairClicked);
    // The middle of the cell in row 5 (block 5 when reduced), column 3 of the grid.
    const int cellPixels = 2 * scale;
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(3 * cellPixels + cellPixels / 2, 5 * cellPixels + cellPixels / 2));
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(clicked.at(0).at(0).toInt(), refFrames[static_cast<size_t>(5 * block)]);
    QCOMPARE(clicked.at(0).at(1).toInt(), queryFrames[static_cast<size_t>(3 * block)]);
    // Off the picture nothing is asked for.
    view.resize(side * 4, side * 2);
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QCOMPARE(clicked.count(), 1);
}

// A 100-pixel picture at scale 10, shown at 200 pixels, makes each of the ten cells 20 pixels.
// Cell 5 covers rows 100..119 and cell 2 covers columns 40..59, so the cross lines pass y = 110
// and x = 50, while (20, 20) stays white.
void ReviewWidgetsTest::pictureMarksWhereThePlayersStand() {
    std::vector<int> frames;
    for (int i = 0; i < 10; ++i) frames.push_back(i * 25);
    ComparisonPictureView view;
    view.resize(200, 200);
    view.setPicture(filled(Qt::white, 100, 100), {10, 1}, frames, frames);
    view.setPosition(130, 60);  // cells 5 (frames 125..149) and 2 (50..74)
    const QImage shown = view.grab().toImage();
    const QColor cross(220, 30, 30);
    QCOMPARE(QColor(shown.pixel(20, 110)), cross);   // the row line through cell 5
    QCOMPARE(QColor(shown.pixel(50, 180)), cross);   // the column line through cell 2
    QCOMPARE(QColor(shown.pixel(20, 20)), QColor(Qt::white));
}

// The legend takes its colours from both timelines. It must list every solid colour either bar
// uses for a match or any kind of gap, plus a hatched, a cursor and a view-strip entry, each with
// text.
void ReviewWidgetsTest::legendExplainsEveryMarkOfTheBars() {
    SimilarityTimeline reference, query;
    query.setSide(SimilarityTimeline::QUERY);
    TimelineLegend legend;
    legend.setColoursFrom(reference, query);
    // Every colour a bar can show, and the hatching, the cursor and the zoom strip.
    std::set<QRgb> solid;
    bool hatched = false, cursor = false, strip = false;
    for (const TimelineLegend::Entry& entry : legend.entries()) {
        QVERIFY(!entry.text.isEmpty());
        if (entry.mark == TimelineLegend::SOLID) solid.insert(entry.colour.rgb());
        hatched |= entry.mark == TimelineLegend::HATCHED;
        cursor |= entry.mark == TimelineLegend::CURSOR;
        strip |= entry.mark == TimelineLegend::VIEW_STRIP;
    }
    for (const SimilarityTimeline* bar : {&reference, &query})
        for (int kind : {TimelineItem::MATCH, TimelineItem::GAP_QUERY, TimelineItem::GAP_REF, TimelineItem::GAP_BOTH})
            QVERIFY2(solid.count(bar->colorFor(kind).rgb()), qPrintable(bar->colorFor(kind).name()));
    QVERIFY(hatched && cursor && strip);

    // The hatched swatch shows the match colour and the grey hatching, as the bar does.
    legend.resize(legend.sizeHint().width(), legend.heightForWidth(legend.sizeHint().width()));
    const QImage shown = legend.grab().toImage();
    size_t index = 0;
    while (legend.entries()[index].mark != TimelineLegend::HATCHED) ++index;
    const QRect swatch = legend.entryRects(legend.width())[index];
    std::set<QRgb> colours;
    // Samples a square at the swatch's left, as tall as the swatch, a few pixels in from its
    // edges.
    for (int y = swatch.top() + 3; y < swatch.bottom() - 3; ++y)
        for (int x = swatch.left() + 1; x < swatch.left() + swatch.height() - 3; ++x) colours.insert(shown.pixel(x, y));
    QVERIFY(colours.count(reference.colorFor(TimelineItem::MATCH).rgb()));
    QVERIFY(colours.count(QColor(Qt::gray).rgb()));
}

// The width 0 is raised to the legend's minimum width before the layout is computed.
void ReviewWidgetsTest::legendFlowsOntoMoreLinesInANarrowWindow_data() {
    QTest::addColumn<int>("width");
    QTest::newRow("wide") << 2000;
    QTest::newRow("a 700 pixel window") << 680;
    QTest::newRow("narrowest") << 0;
}

void ReviewWidgetsTest::legendFlowsOntoMoreLinesInANarrowWindow() {
    QFETCH(int, width);
    TimelineLegend legend;
    // The layout is computed for the width the legend would really get, never below its minimum.
    const int shown = std::max(width, legend.minimumSizeHint().width());
    const std::vector<QRect> rects = legend.entryRects(shown);
    const int height = legend.heightForWidth(shown);
    for (size_t i = 0; i < rects.size(); ++i) {
        // Inside the widget, never over another entry.
        QVERIFY2(QRect(0, 0, shown, height).contains(rects[i]), qPrintable(legend.entries()[i].text));
        for (size_t j = 0; j < i; ++j) QVERIFY(!rects[i].intersects(rects[j]));
    }
    // At 2000 pixels everything fits on one line, so the height equals one entry's height. At 680
    // pixels the entries wrap onto more lines.
    if (width >= 2000) QCOMPARE(height, rects.front().height());
    if (width == 680) QVERIFY(height > rects.front().height());
}

// Creates the application object and runs each private slot of ReviewWidgetsTest.
QTEST_MAIN(ReviewWidgetsTest)
#include "review_widgets_test.moc"
