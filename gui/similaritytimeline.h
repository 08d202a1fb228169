#pragma once

#include "comparison/TimelineItems.h"

#include <QColor>
#include <QWidget>

#include <vector>

namespace Ui {
class SimilarityTimeline;
}

using TimelineItem = tessaly::TimelineItem;

// A horizontal bar of matches and gaps on a common time axis, with a cursor the user can drag
// or place by clicking. Positions on the bar are fractions of the whole, 0.0 to 1.0, whatever
// part of it is in view.
//
// The bar zooms (wheel, or + − 0, which the window passes on) and scrolls (Shift+wheel, or
// Shift+arrows) until a frame is several pixels wide, so that even hours of video
// read to the frame. Painting covers only the items in view and at most one rectangle per
// column, so tens of thousands of items repaint as fast as a few.
class SimilarityTimeline : public QWidget {
    Q_OBJECT

public:
    // Which video the bar stands for: a one-sided gap is coloured by whether this side has the
    // content.
    enum Side : int { REFERENCE = 0, QUERY = 1 };

    explicit SimilarityTimeline(QWidget* parent = nullptr);
    ~SimilarityTimeline() override;

    static std::vector<TimelineItem> buildItems(tessaly::Segments segments);

    void setItems(std::vector<TimelineItem> items);
    void setCursorPosition(double x);
    // Places the cursor at `fraction` of item `index`; an index outside the list is ignored.
    void setCursor(int index, double fraction);
    void setHighlightCurrent(bool highlight);
    void setSide(Side side);

    // Index of the item at bar position x, or -1 beyond the last item; its inner fraction goes
    // to `fraction` when given and an item was found.
    int itemAt(double x, double* fraction = nullptr) const;

    // The colour an item of this kind has on this timeline's side.
    QColor colorFor(int kind) const;
    // The frame rates the tooltips turn frame numbers into times with.
    void setFrameRates(double refFps, double queryFps);
    // The videos' frame counts, which tell a gap with no frames of a side from one with one.
    void setVideoLengths(int refLength, int queryLength);
    // The tooltip of an item: its kind in words, its frames and times in both videos; "—" for a
    // video without frames in it (a gap that lies in the other video only).
    static QString describe(const TimelineItem& item, double refFps, double queryFps, bool refHasFrames = true,
                            bool queryHasFrames = true);
    // Whether item `index` holds frames of a side: a gap may have none there, its range then
    // collapsed onto the first frame of what follows.
    bool hasFrames(int index, Side ofSide) const;
    static QString kindText(int kind);

    double cursorPosition() const { return cursor; }
    bool isDragging() const { return dragging; }

    // A name painted at the bar's left end ("kontrolní video"); empty paints none.
    void setCaption(const QString& caption);
    QString caption() const { return captionText; }

    // The part of the bar in view: its start and its length, as fractions of the whole.
    double viewStart() const { return visibleStart; }
    double viewSpan() const { return visibleSpan; }
    // The shortest span the view zooms to: a frame of the faster video MIN_FRAME_PIXELS wide
    // (the bar's axis is in seconds; see setFrameRates).
    double minimumViewSpan() const;
    static constexpr double MIN_FRAME_PIXELS = 8.0;
    // Shift+arrow scrolls by this share of the view.
    static constexpr double SCROLL_PER_KEY = 0.5;
    // The bar position under widget column x, whatever the zoom.
    double positionAtColumn(double x) const;
    // Bars on one time axis zoom and scroll together, whichever of them is turned.
    static void linkViews(SimilarityTimeline* a, SimilarityTimeline* b);

public slots:
    // Shows [start, start + span) of the whole, clamped to the bar and to the zoom limits.
    void setView(double start, double span);
    // Zooms by `factor` (2 = twice as close) keeping bar position `anchor` where it is on screen.
    void zoomBy(double factor, double anchor);
    void zoomIn();
    void zoomOut();
    void zoomToFit();
    // Moves the view by `views` of its own length (negative: to the left).
    void scrollBy(double views);

signals:
    void cursorMoved(int segmentIdx, double positionSegment, double positionGlobal);
    void segmentClicked(int segmentIdx, double positionSegment, double positionGlobal);
    // The zoom or the scroll changed: for the timeline beside it to follow.
    void viewChanged(double start, double span);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    static double widthOf(const TimelineItem& item);
    QColor colorOf(const TimelineItem& item) const;
    int cursorColumn() const;
    // Pixel column of a point of the common axis (in frames of the wider side).
    double columnOf(double axis) const;
    bool isZoomed() const { return visibleSpan < 1.0; }
    void paintItems(QPainter& painter);
    void paintCursor(QPainter& painter);
    void paintCaption(QPainter& painter);
    void paintViewMarker(QPainter& painter);
    void followCursor();

    Ui::SimilarityTimeline* ui;
    std::vector<TimelineItem> items;
    // Where each item starts on the common axis; one more entry holds the total.
    std::vector<double> starts;
    QString captionText;
    double visibleStart = 0.0;
    double visibleSpan = 1.0;
    Side side = REFERENCE;
    QColor matchColor{155, 211, 97};
    QColor refGapColor{243, 190, 83};
    QColor queryGapColor{224, 76, 146};
    QColor bothGapColor{237, 146, 68};
    // Footage only this side has, which the other side lacks: never the match colour, so that a
    // bar tells its matched footage from its own extra footage at a glance.
    QColor ownExtraColor{118, 168, 222};
    bool highlightCurrent = true;
    double total = 0.0;
    double cursor = 0.0;
    bool dragging = false;
    double refFps = 0.0;
    double queryFps = 0.0;
    int lengths[2] = {0, 0};
};
