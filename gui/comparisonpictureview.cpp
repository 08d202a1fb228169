/*
 * Paints the comparison picture fitted and centred in the widget, and converts between widget
 * points and frame pairs in both directions. framesAt turns a click into the frames pairClicked
 * sends, and pointOf turns the frames given to setPosition into the point where paintEvent draws
 * the cross; both go through pictureRect, so a resize needs no extra state.
 */
#include "comparisonpictureview.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {

// The cell whose frame is the last at or before `frame` (the first cell before any).
int cellOf(const std::vector<int>& frames, int frame) {
    // upper_bound finds the first frame after `frame`, and the cell before it is the answer;
    // `frames` must be sorted ascending. With frames {0, 10, 20}, frame 15 gives index 2 and so
    // cell 1, while frame -5 gives begin and so cell 0.
    const auto later = std::upper_bound(frames.begin(), frames.end(), frame);
    return later == frames.begin() ? 0 : static_cast<int>(later - frames.begin()) - 1;
}

}  // namespace

ComparisonPictureView::ComparisonPictureView(QWidget* parent) : QWidget(parent) {
    setMinimumSize(120, 120);
    setCursor(Qt::CrossCursor);
    setToolTip(QStringLiteral("Kontrolní video shora dolů, analyzované zleva doprava; tmavá = podobné, "
                              "zelená = shoda. Kliknutí přesune obě videa na dané místo."));
}

void ComparisonPictureView::setPicture(const QImage& newPicture, const tessaly::PictureScale& newScale,
                                       std::vector<int> newRefFrames, std::vector<int> newQueryFrames) {
    picture = newPicture;
    scale = newScale;
    refFrames = std::move(newRefFrames);
    queryFrames = std::move(newQueryFrames);
    update();
}

void ComparisonPictureView::clear() {
    // The scale and the cross position stay; paintEvent stops at the null picture before the
    // cross, so the cross shows again only after the next setPicture.
    picture = QImage();
    refFrames.clear();
    queryFrames.clear();
    update();
}

QRect ComparisonPictureView::pictureRect() const {
    if (picture.isNull()) return QRect();
    // Fitted whole with its aspect ratio kept, and the spare room is split evenly on both sides.
    const QSize size = picture.size().scaled(this->size(), Qt::KeepAspectRatio);
    return QRect((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
}

bool ComparisonPictureView::framesAt(const QPoint& point, int* refFrame, int* queryFrame) const {
    const QRect where = pictureRect();
    if (where.isEmpty() || !where.contains(point) || refFrames.empty() || queryFrames.empty()) return false;
    // Widget point -> picture pixel -> cell: a pixel is `scale` cells' worth smaller or holds a
    // block of cells (the first of the block stands for it).
    const double px = (point.x() - where.x() + 0.5) * picture.width() / where.width();
    const double py = (point.y() - where.y() + 0.5) * picture.height() / where.height();
    // Integer division finds the block a pixel covers, and multiplying by `block` gives the
    // block's first cell: with scale 4 and block 1, pixel 9 is cell 2; with scale 1 and block 3,
    // pixel 5 is cell 15. The clamp keeps the far edge inside the frame lists.
    const int column = std::clamp(static_cast<int>(px) / scale.scale * scale.block, 0,
                                  static_cast<int>(queryFrames.size()) - 1);
    const int row = std::clamp(static_cast<int>(py) / scale.scale * scale.block, 0,
                               static_cast<int>(refFrames.size()) - 1);
    *refFrame = refFrames[static_cast<size_t>(row)];
    *queryFrame = queryFrames[static_cast<size_t>(column)];
    return true;
}

QPoint ComparisonPictureView::pointOf(int refFrame, int queryFrame) const {
    const QRect where = pictureRect();
    if (where.isEmpty() || refFrames.empty() || queryFrames.empty()) return QPoint();
    // The centre of the cell's pixels.
    const double px = (cellOf(queryFrames, queryFrame) / scale.block + 0.5) * scale.scale;
    const double py = (cellOf(refFrames, refFrame) / scale.block + 0.5) * scale.scale;
    return QPoint(where.x() + static_cast<int>(px * where.width() / picture.width()),
                  where.y() + static_cast<int>(py * where.height() / picture.height()));
}

void ComparisonPictureView::setPosition(int refFrame, int queryFrame) {
    // An unchanged pair skips the repaint.
    if (refFrame == refPosition && queryFrame == queryPosition) return;
    refPosition = refFrame;
    queryPosition = queryFrame;
    update();
}

void ComparisonPictureView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    if (picture.isNull()) {
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, QStringLiteral("Obraz porovnání zatím není."));
        return;
    }
    const QRect where = pictureRect();
    // Nearest neighbours: every cell stays a crisp square, as in the written picture.
    painter.drawImage(where, picture);
    // -1, the starting value, means no position is known yet, so no cross is drawn.
    if (refPosition < 0 || queryPosition < 0) return;
    const QPoint at = pointOf(refPosition, queryPosition);
    painter.setPen(QPen(QColor(220, 30, 30), 1));
    painter.drawLine(where.left(), at.y(), where.right(), at.y());
    painter.drawLine(at.x(), where.top(), at.x(), where.bottom());
}

void ComparisonPictureView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    int refFrame = 0, queryFrame = 0;
    if (framesAt(event->pos(), &refFrame, &queryFrame)) emit pairClicked(refFrame, queryFrame);
}
