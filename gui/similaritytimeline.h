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
// or place by clicking. Positions on the bar are fractions of the whole, 0.0 to 1.0.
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
    // The tooltip of an item: its kind in words, its frames and times in both videos.
    static QString describe(const TimelineItem& item, double refFps, double queryFps);
    static QString kindText(int kind);

    double cursorPosition() const { return cursor; }
    bool isDragging() const { return dragging; }

signals:
    void cursorMoved(int segmentIdx, double positionSegment, double positionGlobal);
    void segmentClicked(int segmentIdx, double positionSegment, double positionGlobal);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    static double widthOf(const TimelineItem& item);
    QColor colorOf(const TimelineItem& item) const;
    int cursorColumn() const;
    void paintItems(QPainter& painter);
    void paintCursor(QPainter& painter);

    Ui::SimilarityTimeline* ui;
    std::vector<TimelineItem> items;
    Side side = REFERENCE;
    QColor matchColor{155, 211, 97};
    QColor refGapColor{243, 190, 83};
    QColor queryGapColor{224, 76, 146};
    QColor bothGapColor{237, 146, 68};
    bool highlightCurrent = true;
    double total = 0.0;
    double cursor = 0.0;
    bool dragging = false;
    double refFps = 0.0;
    double queryFps = 0.0;
};
