#include "similaritytimeline.h"
#include "ui_similaritytimeline.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include "reviewkeys.h"
#include <QToolTip>
#include <QPainter>
#include <QPolygon>

#include <algorithm>
#include <cmath>

namespace {

// Half the width, in pixels, of the zone around the cursor line where a press grabs it.
constexpr int CURSOR_GRAB_DISTANCE = 4;
// One wheel notch (120 eighths of a degree) zooms by this factor.
constexpr double ZOOM_PER_NOTCH = 1.5;
// A key zooms twice as far as a notch.
constexpr double ZOOM_PER_KEY = ZOOM_PER_NOTCH * ZOOM_PER_NOTCH;
// A cursor that leaves the view brings it along with this share of the view left of it.
constexpr double FOLLOW_MARGIN = 0.1;
// Beyond the widget on either side: far enough to be clipped, small enough for an int.
constexpr double OFF_SCREEN = 1.0e6;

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
    starts.clear();
    starts.reserve(items.size() + 1);
    for (const TimelineItem& item : items) {
        starts.push_back(total);
        total += widthOf(item);
    }
    starts.push_back(total);
    visibleStart = 0.0;
    visibleSpan = 1.0;
    update();
}

void SimilarityTimeline::setCursorPosition(double x) {
    if (!(x >= 0.0 && x <= 1.0)) return;
    cursor = x;
    followCursor();
    update();
}

void SimilarityTimeline::setCursor(int index, double fraction) {
    if (index < 0 || static_cast<size_t>(index) >= items.size()) return;
    const double before = starts[static_cast<size_t>(index)];
    // A zero total leaves x undefined, which the range check below rejects.
    setCursorPosition((widthOf(items[index]) * fraction + before) / total);
}

void SimilarityTimeline::setCaption(const QString& caption) {
    captionText = caption;
    update();
}

// ---- Zoom and scroll ----

// The axis is in seconds; the shorter frame of the two videos is the one that must stay readable.
double SimilarityTimeline::minimumViewSpan() const {
    if (!(total > 0.0)) return 1.0;
    const double fastest = std::max(refFps, queryFps);
    const double frameSeconds = fastest > 0.0 && std::isfinite(fastest) ? 1.0 / fastest : 1.0 / 60.0;
    return std::min(1.0, std::max(width(), 1) * frameSeconds / (MIN_FRAME_PIXELS * total));
}

double SimilarityTimeline::positionAtColumn(double x) const {
    return visibleStart + x / std::max(width(), 1) * visibleSpan;
}

void SimilarityTimeline::setView(double start, double span) {
    if (!std::isfinite(start) || !std::isfinite(span)) return;
    span = std::clamp(span, minimumViewSpan(), 1.0);
    start = std::clamp(start, 0.0, 1.0 - span);
    if (start == visibleStart && span == visibleSpan) return;
    visibleStart = start;
    visibleSpan = span;
    update();
    emit viewChanged(visibleStart, visibleSpan);
}

void SimilarityTimeline::linkViews(SimilarityTimeline* a, SimilarityTimeline* b) {
    // setView emits only on a change, so the echo from the other bar ends the exchange.
    connect(a, &SimilarityTimeline::viewChanged, b, &SimilarityTimeline::setView);
    connect(b, &SimilarityTimeline::viewChanged, a, &SimilarityTimeline::setView);
}

void SimilarityTimeline::zoomBy(double factor, double anchor) {
    if (!(factor > 0.0)) return;
    const double span = std::clamp(visibleSpan / factor, minimumViewSpan(), 1.0);
    // The anchor keeps its place on screen: its share of the view stays the same.
    const double share = (anchor - visibleStart) / visibleSpan;
    setView(anchor - share * span, span);
}

void SimilarityTimeline::zoomIn() { zoomBy(ZOOM_PER_KEY, cursor); }

void SimilarityTimeline::zoomOut() { zoomBy(1.0 / ZOOM_PER_KEY, cursor); }

void SimilarityTimeline::zoomToFit() { setView(0.0, 1.0); }

void SimilarityTimeline::scrollBy(double views) { setView(visibleStart + views * visibleSpan, visibleSpan); }

// Playback and steps carry the view along, so the cursor never runs off the zoomed bar.
void SimilarityTimeline::followCursor() {
    if (!isZoomed() || dragging) return;
    if (cursor >= visibleStart && cursor <= visibleStart + visibleSpan) return;
    setView(cursor - FOLLOW_MARGIN * visibleSpan, visibleSpan);
}

void SimilarityTimeline::wheelEvent(QWheelEvent* event) {
    const QPoint angle = event->angleDelta();
    // Shift turns a vertical wheel into a horizontal one (some platforms swap the axes themselves).
    const bool sideways = angle.x() != 0 || (event->modifiers() & Qt::ShiftModifier);
    const int delta = angle.x() != 0 ? angle.x() : angle.y();
    if (delta == 0) return;
    const double notches = delta / 120.0;
    if (sideways)
        scrollBy(-notches * 0.2);
    else
        zoomBy(std::pow(ZOOM_PER_NOTCH, notches), positionAtColumn(event->position().x()));
    event->accept();
}

void SimilarityTimeline::keyPressEvent(QKeyEvent* event) {
    switch (reviewCommandFor(*event)) {
    case ReviewCommand::ZoomIn: zoomIn(); break;
    case ReviewCommand::ZoomOut: zoomOut(); break;
    case ReviewCommand::ZoomFit: zoomToFit(); break;
    case ReviewCommand::ScrollBack: scrollBy(-SCROLL_PER_KEY); break;
    case ReviewCommand::ScrollForward: scrollBy(SCROLL_PER_KEY); break;
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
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
    if (items.empty() || std::isnan(target)) return -1;
    // The first item that ends at or after the target; a position before the bar is in the first.
    const auto end = std::lower_bound(starts.begin() + 1, starts.end(), target);
    if (end == starts.end()) return -1;
    const size_t i = static_cast<size_t>(end - (starts.begin() + 1));
    const double width = widthOf(items[i]);
    // An item without width has no inside; report its start rather than 0 / 0.
    if (fraction) *fraction = width > 0.0 ? (target - starts[i]) / width : 0.0;
    return static_cast<int>(i);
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

// Frames are counted from 1 on screen, as under the players; the times stay the frames' own.
QString rangeOf(const QString& video, int first, int last, double fps) {
    return QStringLiteral("%1: snímky %2–%3 (%4–%5)")
        .arg(video)
        .arg(first + 1)
        .arg(last + 1)
        .arg(timeOf(first, fps), timeOf(last, fps));
}

}  // namespace

QString SimilarityTimeline::describe(const TimelineItem& item, double refFps, double queryFps, bool refHasFrames,
                                     bool queryHasFrames) {
    QString kind = kindText(item.kind);
    if (!kind.isEmpty()) kind[0] = kind[0].toUpper();
    const QString ref = QStringLiteral("kontrolní video");
    const QString query = QStringLiteral("analyzované video");
    const QString none = QStringLiteral("%1: —");
    return kind + QLatin1Char('\n') +
           (refHasFrames ? rangeOf(ref, item.refStart, item.refEnd, refFps) : none.arg(ref)) + QLatin1Char('\n') +
           (queryHasFrames ? rangeOf(query, item.queryStart, item.queryEnd, queryFps) : none.arg(query));
}

void SimilarityTimeline::setVideoLengths(int refLength, int queryLength) {
    lengths[REFERENCE] = refLength;
    lengths[QUERY] = queryLength;
}

// A gap's side without frames is collapsed onto the first frame of the next item (or onto the
// video's length after the last one); a side with one frame starts and ends on that frame.
bool SimilarityTimeline::hasFrames(int index, Side ofSide) const {
    if (index < 0 || static_cast<size_t>(index) >= items.size()) return false;
    const TimelineItem& item = items[static_cast<size_t>(index)];
    if (item.kind == TimelineItem::MATCH) return true;
    const int start = ofSide == REFERENCE ? item.refStart : item.queryStart;
    const int end = ofSide == REFERENCE ? item.refEnd : item.queryEnd;
    if (start != end) return true;
    if (static_cast<size_t>(index) + 1 < items.size()) {
        const TimelineItem& next = items[static_cast<size_t>(index) + 1];
        return (ofSide == REFERENCE ? next.refStart : next.queryStart) != start;
    }
    return lengths[ofSide] <= 0 || start < lengths[ofSide];
}

bool SimilarityTimeline::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const int index = width() > 0 ? itemAt(positionAtColumn(help->pos().x())) : -1;
    if (index < 0) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    QToolTip::showText(help->globalPos(),
                       describe(items[static_cast<size_t>(index)], refFps, queryFps, hasFrames(index, REFERENCE),
                                hasFrames(index, QUERY)),
                       this);
    return true;
}

QColor SimilarityTimeline::colorOf(const TimelineItem& item) const {
    // A one-sided gap is marked on both bars: where the content is missing, and, in a colour of
    // its own, where the extra frames are.
    switch (item.kind) {
    case TimelineItem::GAP_QUERY: return side == REFERENCE ? refGapColor : ownExtraColor;
    case TimelineItem::GAP_REF: return side == REFERENCE ? ownExtraColor : queryGapColor;
    case TimelineItem::GAP_BOTH: return bothGapColor;
    default: return matchColor;
    }
}

int SimilarityTimeline::cursorColumn() const {
    const double column = std::ceil((width() - 1) * ((cursor - visibleStart) / visibleSpan));
    return static_cast<int>(std::clamp(column, -OFF_SCREEN, OFF_SCREEN));
}

double SimilarityTimeline::columnOf(double axis) const {
    const double scale = width() / (visibleSpan * total);
    return (axis - visibleStart * total) * scale;
}

void SimilarityTimeline::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    if (items.empty()) {
        painter.fillRect(rect(), QBrush(Qt::darkGray, Qt::SolidPattern));
        paintCaption(painter);
        return;
    }
    paintItems(painter);
    paintCaption(painter);
    paintViewMarker(painter);
    paintCursor(painter);
}

// An item covers the columns from its start up to where the next one starts (or its own end,
// if that comes first); an item narrower than a column covers none when a later one starts in
// the same column. Neighbours of one colour go as one rectangle, so a repaint draws at most a
// rectangle per column however many items there are.
void SimilarityTimeline::paintItems(QPainter& painter) {
    const double scale = width() / (visibleSpan * total);
    if (!(scale > 0.0) || !std::isfinite(scale)) return;
    const int current = highlightCurrent ? itemAt(cursor) : -1;
    const QBrush hatch(Qt::gray, Qt::BDiagPattern);
    auto columnAt = [this](double axis) { return std::clamp(std::ceil(columnOf(axis)), -OFF_SCREEN, OFF_SCREEN); };

    const double viewAxisStart = visibleStart * total;
    size_t first = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end() - 1, viewAxisStart) - starts.begin());
    first = first > 0 ? first - 1 : 0;

    int runLeft = 0, runRight = 0;
    QColor runColour;
    auto flush = [&]() {
        if (runRight > runLeft) painter.fillRect(QRect(runLeft, 0, runRight - runLeft, height()), runColour);
    };
    double left = columnAt(starts[first]);
    for (size_t i = first; i < items.size() && left < width(); ++i) {
        const double right = std::min(left + std::ceil(widthOf(items[i]) * scale), OFF_SCREEN);
        const double nextLeft = i + 1 < items.size() ? columnAt(starts[i + 1]) : right;
        const int ownLeft = static_cast<int>(left);
        const int ownRight = static_cast<int>(std::min(right, nextLeft));
        left = nextLeft;
        if (ownRight <= ownLeft) continue;
        const QColor colour = colorOf(items[i]);
        if (static_cast<int>(i) == current) {
            flush();
            runRight = runLeft;
            const QRect area(ownLeft, 0, ownRight - ownLeft, height());
            painter.fillRect(area, colour);
            painter.fillRect(area, hatch);
            continue;
        }
        if (colour == runColour && ownLeft == runRight) {
            runRight = ownRight;
            continue;
        }
        flush();
        runLeft = ownLeft;
        runRight = ownRight;
        runColour = colour;
    }
    flush();
}

void SimilarityTimeline::paintCaption(QPainter& painter) {
    if (captionText.isEmpty()) return;
    QFont font = painter.font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const int pad = 3;
    const QRect box(pad, std::max(0, (height() - metrics.height()) / 2) - 1, metrics.horizontalAdvance(captionText) + 2 * pad,
                    std::min(height(), metrics.height() + 2));
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 200));
    painter.drawRect(box);
    painter.setPen(Qt::black);
    painter.drawText(box, Qt::AlignCenter, captionText);
    painter.restore();
}

// Zoomed in, a thin strip along the bottom shows which part of the whole is in view.
void SimilarityTimeline::paintViewMarker(QPainter& painter) {
    if (!isZoomed()) return;
    const int strip = std::max(2, height() / 10);
    const int y = height() - strip;
    painter.fillRect(QRect(0, y, width(), strip), QColor(0, 0, 0, 90));
    const int left = static_cast<int>(visibleStart * width());
    const int span = std::max(3, static_cast<int>(std::ceil(visibleSpan * width())));
    painter.fillRect(QRect(left, y, span, strip), QColor(40, 40, 40));
}

void SimilarityTimeline::paintCursor(QPainter& painter) {
    const int c = cursorColumn();
    const int h = height();
    const int b = static_cast<int>(h * 0.3);
    if (c < -b || c > width() + b) return;
    painter.setPen(QPen(QBrush(Qt::black, Qt::SolidPattern), 1));
    painter.drawLine(c, 0, c, h);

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
    cursor = std::clamp(visibleStart + v * visibleSpan, 0.0, 1.0);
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
    // The last column holds the end of the view, whatever share of a frame is left for it.
    const int column = event->pos().x() == width() - 1 ? width() : event->pos().x();
    const double v = visibleStart + static_cast<double>(column) / width() * visibleSpan;
    double fraction = 0.0;
    const int index = itemAt(v, &fraction);
    if (index >= 0) emit segmentClicked(index, fraction, v);
}
