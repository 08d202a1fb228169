#pragma once

#include "comparison/Segments.h"

#include <QWidget>

#include <array>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;

// The matched segments of the result on screen, one row each in reference order: where the
// segment lies in both videos (times, frames counted from 1 in the tooltip), how long it is and
// how sure the method is of it. Every column stays in view: a narrow list gives up the row
// number, digits of the second, then the segments' ends, and shortens the videos' names over
// them, rather than cut anything off. A click on a row asks for both players at the segment's
// start; next/previous walk the rows from wherever the reference player stands.
class SegmentList : public QWidget {
    Q_OBJECT

public:
    explicit SegmentList(QWidget* parent = nullptr);

    // `confidences` has one value per segment, or none for a method that gives none.
    void setResult(const tessaly::Segments& segments, const std::vector<double>& confidences);
    void clear();

    int count() const { return static_cast<int>(rows.size()); }
    // The row's texts as shown, for the columns below.
    enum Column { NUMBER = 0, REFERENCE, QUERY, LENGTH, CONFIDENCE, COLUMNS };
    QString text(int row, Column column) const;
    QTreeWidget* tree() const { return table; }

    // The segment after / before the one holding reference frame `refFrame` (any segment
    // starting later / earlier), -1 when there is none.
    int nextAfter(int refFrame) const;
    int previousBefore(int refFrame) const;

    // Marks the row of the segment holding `refFrame` (none outside every segment) without
    // asking for a jump: the list follows the players.
    void followPosition(int refFrame);
    // The marked row, -1 when none.
    int currentRow() const;

public slots:
    // Mark and ask for the row's segment.
    void activate(int row);
    void activateNext(int refFrame);
    void activatePrevious(int refFrame);

signals:
    // Both players to the start of segment `row`.
    void segmentActivated(int row, int refFrame, int queryFrame);

private:
    struct Row {
        int refStart, refEnd, queryStart, queryEnd;
    };

    void onItemClicked(QTreeWidgetItem* item);
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Where the row's segment lies in one video, written in one of the list's time styles.
    QString placeText(const Row& row, bool reference, int style) const;
    void measureTexts();
    // The most telling style whose texts fit the room the list has now.
    void fitPlaces();
    int timeColumnRoom() const;
    void showPlaces(int style);
    void showHeaders(int room);

    QTreeWidget* table;
    std::vector<Row> rows;
    double refFps = 0.0, queryFps = 0.0;
    bool refHours = false, queryHours = false;
    std::array<int, 6> placeWidths{};       // widest place text of each time style
    std::array<int, COLUMNS> textWidths{};  // widest text of the other columns
    int shownStyle = -1;
};
