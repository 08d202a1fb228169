#include "similaritytimeline.h"
#include "ui_similaritytimeline.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QToolTip>
#include <QPainter>
#include <QPolygon>

#include <algorithm>
#include <cmath>

namespace {

// Half the width, in pixels, of the zone around the cursor line where a press grabs it.
constexpr int CURSOR_GRAB_DISTANCE = 4;

}  // namespace

SimilarityTimeline::SimilarityTimeline(QWidget* parent) : QWidget(parent), ui(new Ui::SimilarityTimeline) {
    ui->setupUi(this);
}

SimilarityTimeline::~SimilarityTimeline() {
    delete ui;
}

std::vector<TimelineItem> SimilarityTimeline::buildItems(tessaly::Segments segments) {
    return tessaly::buildTimelineItems(std::move(segments));
}

double SimilarityTimeline::widthOf(const TimelineItem& item) {
    return std::max(item.refDuration, item.queryDuration);
}

void SimilarityTimeline::setItems(std::vector<TimelineItem> newItems) {
    items = std::move(newItems);
    std::stable_sort(items.begin(), items.end(), [](const TimelineItem& a, const TimelineItem& b) {
        if (a.refStart != b.refStart) return a.refStart < b.refStart;
        return a.queryStart < b.queryStart;
    });
    cursor = 0.0;
    dragging = false;
    setMouseTracking(false);
    total = 0.0;
    for (const TimelineItem& item : items) total += widthOf(item);
    update();
}

void SimilarityTimeline::setCursorPosition(double x) {
    if (!(x >= 0.0 && x <= 1.0)) return;
    cursor = x;
    update();
}

void SimilarityTimeline::setCursor(int index, double fraction) {
    if (index < 0 || static_cast<size_t>(index) >= items.size()) return;
    double before = 0.0;
    for (int i = 0; i < index; ++i) before += widthOf(items[i]);
    // A zero total leaves x undefined, which the range check below rejects.
    setCursorPosition((widthOf(items[index]) * fraction + before) / total);
}

void SimilarityTimeline::setHighlightCurrent(bool highlight) {
    highlightCurrent = highlight;
}

void SimilarityTimeline::setSide(Side newSide) {
    side = newSide;
    update();
}

int SimilarityTimeline::itemAt(double x, double* fraction) const {
    const double target = total * x;
    double sumBefore = 0.0;
    for (size_t i = 0; i < items.size(); ++i) {
        const double width = widthOf(items[i]);
        const double sumThrough = sumBefore + width;
        if (target <= sumThrough) {
            // An item without width has no inside; report its start rather than 0 / 0.
            if (fraction) *fraction = width > 0.0 ? (target - sumBefore) / width : 0.0;
            return static_cast<int>(i);
        }
        sumBefore = sumThrough;
    }
    return -1;
}

QColor SimilarityTimeline::colorFor(int kind) const {
    TimelineItem item;
    item.kind = kind;
    return colorOf(item);
}

void SimilarityTimeline::setFrameRates(double newRefFps, double newQueryFps) {
    refFps = newRefFps;
    queryFps = newQueryFps;
}

QString SimilarityTimeline::kindText(int kind) {
    switch (kind) {
    case TimelineItem::MATCH: return QStringLiteral("shoda");
    case TimelineItem::GAP_QUERY: return QStringLiteral("záběry navíc v analyzovaném videu");
    case TimelineItem::GAP_REF: return QStringLiteral("záběry navíc v kontrolním videu");
    case TimelineItem::GAP_BOTH: return QStringLiteral("rozdílné záběry v obou videích");
    default: return QStringLiteral("neznámý úsek");
    }
}

namespace {

QString timeOf(int frame, double fps) {
    if (!(fps > 0.0) || !std::isfinite(fps)) return QStringLiteral("--:--:--.---");
    const long long millis = std::llround(frame / fps * 1000.0);
    return QStringLiteral("%1:%2:%3.%4")
        .arg(millis / 3600000, 2, 10, QLatin1Char('0'))
        .arg((millis / 60000) % 60, 2, 10, QLatin1Char('0'))
        .arg((millis / 1000) % 60, 2, 10, QLatin1Char('0'))
        .arg(millis % 1000, 3, 10, QLatin1Char('0'));
}

QString rangeOf(const QString& video, int first, int last, double fps) {
    return QStringLiteral("%1: snímky %2–%3 (%4–%5)")
        .arg(video)
        .arg(first)
        .arg(last)
        .arg(timeOf(first, fps), timeOf(last, fps));
}

}  // namespace

QString SimilarityTimeline::describe(const TimelineItem& item, double refFps, double queryFps) {
    QString kind = kindText(item.kind);
    if (!kind.isEmpty()) kind[0] = kind[0].toUpper();
    return kind + QLatin1Char('\n') +
           rangeOf(QStringLiteral("kontrolní video"), item.refStart, item.refEnd, refFps) + QLatin1Char('\n') +
           rangeOf(QStringLiteral("analyzované video"), item.queryStart, item.queryEnd, queryFps);
}

bool SimilarityTimeline::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const int index = width() > 0 ? itemAt(static_cast<double>(help->pos().x()) / width()) : -1;
    if (index < 0) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    QToolTip::showText(help->globalPos(), describe(items[static_cast<size_t>(index)], refFps, queryFps), this);
    return true;
}

QColor SimilarityTimeline::colorOf(const TimelineItem& item) const {
    // A one-sided gap is marked on the side that lacks the content; the side that holds the
    // extra frames shows the match colour there.
    switch (item.kind) {
    case TimelineItem::GAP_QUERY: return side == REFERENCE ? refGapColor : matchColor;
    case TimelineItem::GAP_REF: return side == REFERENCE ? matchColor : queryGapColor;
    case TimelineItem::GAP_BOTH: return bothGapColor;
    default: return matchColor;
    }
}

int SimilarityTimeline::cursorColumn() const {
    return static_cast<int>(std::ceil((width() - 1) * cursor));
}

void SimilarityTimeline::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    if (items.empty()) {
        painter.fillRect(rect(), QBrush(Qt::darkGray, Qt::SolidPattern));
        return;
    }
    paintItems(painter);
    paintCursor(painter);
}

void SimilarityTimeline::paintItems(QPainter& painter) {
    const double scale = width() / total;
    if (!(scale > 0.0) || !std::isfinite(scale)) return;
    const int current = highlightCurrent ? itemAt(cursor) : -1;
    const QBrush hatch(Qt::gray, Qt::BDiagPattern);
    double sumBefore = 0.0;
    for (size_t i = 0; i < items.size(); ++i) {
        const double itemWidth = widthOf(items[i]);
        const QRect area(static_cast<int>(std::ceil(sumBefore * scale)), 0,
                         static_cast<int>(std::ceil(itemWidth * scale)), height());
        painter.fillRect(area, QBrush(colorOf(items[i]), Qt::SolidPattern));
        if (static_cast<int>(i) == current) painter.fillRect(area, hatch);
        sumBefore += itemWidth;
    }
}

void SimilarityTimeline::paintCursor(QPainter& painter) {
    const int c = cursorColumn();
    const int h = height();
    painter.setPen(QPen(QBrush(Qt::black, Qt::SolidPattern), 1));
    painter.drawLine(c, 0, c, h);

    const int b = static_cast<int>(h * 0.3);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(Qt::black, Qt::SolidPattern));
    painter.drawPolygon(QPolygon({QPoint(c - b, 0), QPoint(c + b, 0), QPoint(c, b)}));
    painter.drawPolygon(QPolygon({QPoint(c - b, h), QPoint(c + b, h), QPoint(c, h - b)}));
}

void SimilarityTimeline::mousePressEvent(QMouseEvent* event) {
    const int x = event->pos().x(), y = event->pos().y();
    const int c = cursorColumn();
    if (y >= 0 && y <= height() - 1 && x >= c - CURSOR_GRAB_DISTANCE && x <= c + CURSOR_GRAB_DISTANCE) {
        dragging = true;
        setMouseTracking(true);
    }
}

void SimilarityTimeline::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging) return;
    const int span = width() - 1;
    const double v = span > 0 ? static_cast<double>(event->pos().x()) / span : 0.0;
    cursor = std::clamp(v, 0.0, 1.0);
    update();
    double fraction = 0.0;
    const int index = itemAt(cursor, &fraction);
    if (index >= 0) emit cursorMoved(index, fraction, cursor);
}

void SimilarityTimeline::mouseReleaseEvent(QMouseEvent* event) {
    if (dragging) {
        dragging = false;
        setMouseTracking(false);
        return;
    }
    if (width() <= 0) return;
    // A click is measured against the full width (not width - 1) and is not clamped, so a
    // release left of the bar reports negative positions.
    const double v = static_cast<double>(event->pos().x()) / width();
    double fraction = 0.0;
    const int index = itemAt(v, &fraction);
    if (index >= 0) emit segmentClicked(index, fraction, v);
}
