#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <vector>

class SimilarityTimeline;

// What every mark on the timelines means: the colours of matches and gaps, the hatching of the
// item the cursor stands on, the cursor itself and the strip that shows the zoomed part. The
// entries flow onto as many lines as the width needs, so a narrow window never cuts one off.
class TimelineLegend : public QWidget {
    Q_OBJECT

public:
    enum Mark { SOLID, HATCHED, CURSOR, VIEW_STRIP };
    struct Entry {
        Mark mark;
        QColor colour;
        QString text;
    };

    explicit TimelineLegend(QWidget* parent = nullptr);

    // Takes the colours from the two bars (a gap is marked on the side that lacks the content).
    void setColoursFrom(const SimilarityTimeline& reference, const SimilarityTimeline& query);
    const std::vector<Entry>& entries() const { return items; }
    // Where each entry (swatch and text) is drawn at `width`.
    std::vector<QRect> entryRects(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int swatchSide() const;
    int lineHeight() const;
    void paintSwatch(QPainter& painter, const Entry& entry, const QRect& box) const;

    std::vector<Entry> items;
};
