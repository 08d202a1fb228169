/*
 * Draws a legend of swatch-and-text entries that wrap onto as many lines as the width needs.
 * setColoursFrom fills the entries from two timelines' colours, then asks for new geometry and a
 * repaint. entryRects is the one layout routine; heightForWidth, sizeHint, minimumSizeHint and
 * paintEvent all call it, so the measured size and the painted layout always agree. paintSwatch
 * draws each kind of mark in a square centred vertically in its entry's line.
 */
#include "timelinelegend.h"

#include "similaritytimeline.h"

#include <QPainter>
#include <QPolygon>

#include <algorithm>

namespace {

constexpr int GAP_AFTER_SWATCH = 4;
constexpr int GAP_BETWEEN_ENTRIES = 14;

}  // namespace

TimelineLegend::TimelineLegend(QWidget* parent) : QWidget(parent) {
    // A default timeline serves as both bars, so the legend has colours and a size before any real
    // bars exist.
    SimilarityTimeline defaults;
    setColoursFrom(defaults, defaults);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag a layout would not ask heightForWidth and would give the wrapped lines a
    // single line's height.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void TimelineLegend::setColoursFrom(const SimilarityTimeline& reference, const SimilarityTimeline& query) {
    // The order is fixed, and paintEvent pairs items[i] with the i-th rectangle from entryRects.
    items = {
        {SOLID, reference.colorFor(TimelineItem::MATCH), QStringLiteral("shoda")},
        {SOLID, reference.colorFor(TimelineItem::GAP_REF), QStringLiteral("záběry jen v tomto videu")},
        {SOLID, reference.colorFor(TimelineItem::GAP_QUERY), QStringLiteral("kontrolnímu videu chybí záběry")},
        {SOLID, query.colorFor(TimelineItem::GAP_REF), QStringLiteral("analyzovanému videu chybí záběry")},
        {SOLID, reference.colorFor(TimelineItem::GAP_BOTH), QStringLiteral("rozdílné záběry v obou")},
        {HATCHED, reference.colorFor(TimelineItem::MATCH), QStringLiteral("úsek pod kurzorem")},
        {CURSOR, Qt::black, QStringLiteral("kurzor (lze táhnout)")},
        {VIEW_STRIP, QColor(40, 40, 40), QStringLiteral("přiblížená část (kolečko myši, +/−/0)")},
    };
    // New texts or colours can change the entries' widths, so the layout must ask for the sizes
    // again.
    updateGeometry();
    update();
}

int TimelineLegend::swatchSide() const { return fontMetrics().height() - 2; }

int TimelineLegend::lineHeight() const { return fontMetrics().height() + 2; }

std::vector<QRect> TimelineLegend::entryRects(int width) const {
    std::vector<QRect> rects;
    int x = 0, y = 0;
    for (const Entry& entry : items) {
        const int w = swatchSide() + GAP_AFTER_SWATCH + fontMetrics().horizontalAdvance(entry.text);
        // A new line unless this is the first entry of one; an entry wider than the whole
        // width gets a line of its own.
        if (x > 0 && x + w > width) {
            x = 0;
            y += lineHeight();
        }
        rects.emplace_back(x, y, w, lineHeight());
        // The gap follows every entry, so the wrap test counts it too. At width 200, an entry of
        // 120 leaves x at 134, and a next entry of 70 reaches 204 and so wraps.
        x += w + GAP_BETWEEN_ENTRIES;
    }
    return rects;
}

int TimelineLegend::heightForWidth(int width) const {
    const std::vector<QRect> rects = entryRects(width);
    // QRect::bottom() is top + height - 1. With two lines of 18, the last rectangle starts at 18,
    // its bottom is 35, and the height is 36.
    return rects.empty() ? 0 : rects.back().bottom() + 1;
}

QSize TimelineLegend::sizeHint() const {
    // An unbounded width keeps every entry on the first line, so the hint is one line as wide as
    // all entries together.
    const std::vector<QRect> rects = entryRects(QWIDGETSIZE_MAX);
    return QSize(rects.empty() ? 0 : rects.back().right() + 1, lineHeight());
}

// Narrow enough for a small window; the height follows the width.
QSize TimelineLegend::minimumSizeHint() const {
    int widest = 0;
    // At width 0, every entry after the first wraps, so the minimum width is the widest single
    // entry.
    for (const QRect& r : entryRects(0)) widest = std::max(widest, r.width());
    return QSize(widest, lineHeight());
}

void TimelineLegend::paintSwatch(QPainter& painter, const Entry& entry, const QRect& box) const {
    switch (entry.mark) {
    case SOLID: painter.fillRect(box, entry.colour); break;
    case HATCHED:
        painter.fillRect(box, entry.colour);
        painter.fillRect(box, QBrush(Qt::gray, Qt::BDiagPattern));
        break;
    case CURSOR: {
        painter.fillRect(box, palette().window());
        // b is a third of the box height and sets the size of the triangles at both ends of the
        // line, each pointing inward.
        const int c = box.center().x(), b = box.height() / 3;
        painter.setPen(entry.colour);
        painter.drawLine(c, box.top(), c, box.bottom());
        painter.setPen(Qt::NoPen);
        painter.setBrush(entry.colour);
        painter.drawPolygon(QPolygon({QPoint(c - b, box.top()), QPoint(c + b, box.top()), QPoint(c, box.top() + b)}));
        painter.drawPolygon(
            QPolygon({QPoint(c - b, box.bottom()), QPoint(c + b, box.bottom()), QPoint(c, box.bottom() - b)}));
        break;
    }
    case VIEW_STRIP: {
        // A translucent band along the bottom, at least 2 px high, with its middle third in the
        // entry's colour.
        const int strip = std::max(2, box.height() / 4);
        painter.fillRect(QRect(box.left(), box.bottom() - strip + 1, box.width(), strip), QColor(0, 0, 0, 90));
        painter.fillRect(QRect(box.left() + box.width() / 3, box.bottom() - strip + 1, box.width() / 3, strip),
                         entry.colour);
        break;
    }
    }
}

void TimelineLegend::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const std::vector<QRect> rects = entryRects(width());
    const int side = swatchSide();
    for (size_t i = 0; i < items.size(); ++i) {
        const QRect& r = rects[i];
        const QRect swatch(r.left(), r.top() + (r.height() - side) / 2, side, side);
        // paintSwatch changes the pen and brush; restoring them keeps the text pen below
        // unaffected.
        painter.save();
        paintSwatch(painter, items[i], swatch);
        painter.restore();
        painter.setPen(palette().color(QPalette::WindowText));
        // The entry width is side + gap + text advance, so this rectangle is exactly as wide as
        // the text.
        painter.drawText(QRect(swatch.right() + 1 + GAP_AFTER_SWATCH, r.top(), r.width() - side - GAP_AFTER_SWATCH,
                               r.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, items[i].text);
    }
}
