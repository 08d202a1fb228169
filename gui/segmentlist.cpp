#include "segmentlist.h"

#include "cvvideoplayer.h"

#include <QHeaderView>
#include <QLocale>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

QString timeOf(int frame, double fps) {
    return CvVideoPlayer::formatTime(fps > 0.0 && std::isfinite(fps) ? frame / fps : -1.0);
}

QString spanText(int first, int last, double fps) {
    return timeOf(first, fps) + QStringLiteral("–") + timeOf(last, fps);
}

// Frames on screen count from 1, like the players' labels.
QString framesText(const QString& video, int first, int last) {
    return QStringLiteral("%1: snímky %2–%3").arg(video).arg(first + 1).arg(last + 1);
}

QString lengthText(int frames, double fps) {
    if (!(fps > 0.0) || !std::isfinite(fps)) return QStringLiteral("%1 sn.").arg(frames);
    return QLocale(QLocale::Czech).toString(frames / fps, 'f', 1) + QStringLiteral(" s");
}

}  // namespace

SegmentList::SegmentList(QWidget* parent) : QWidget(parent), table(new QTreeWidget(this)) {
    table->setColumnCount(COLUMNS);
    table->setHeaderLabels({QStringLiteral("#"), QStringLiteral("Kontrolní video"), QStringLiteral("Analyzované video"),
                            QStringLiteral("Délka"), QStringLiteral("Jistota")});
    table->setRootIsDecorated(false);
    table->setUniformRowHeights(true);
    table->setAlternatingRowColors(true);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->header()->setStretchLastSection(false);
    table->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The players own the keys; the list is for the mouse.
    table->setFocusPolicy(Qt::NoFocus);
    connect(table, &QTreeWidget::itemClicked, this, &SegmentList::onItemClicked);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(table);
}

void SegmentList::clear() {
    table->clear();
    rows.clear();
}

void SegmentList::setResult(const tessaly::Segments& segments, const std::vector<double>& confidences) {
    clear();
    const double refFps = segments.getRefMeta().fps;
    const double queryFps = segments.getQueryMeta().fps;
    const bool withConfidence = confidences.size() == segments.size();
    // Reference order, whatever order the method found them in; the confidences go along.
    std::vector<size_t> order(segments.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return segments[a]->getStartRef() < segments[b]->getStartRef(); });
    const QLocale czech(QLocale::Czech);
    QList<QTreeWidgetItem*> items;
    for (size_t shown = 0; shown < order.size(); ++shown) {
        const tessaly::Segment& s = *segments[order[shown]];
        rows.push_back({s.getStartRef(), s.getEndRef(), s.getStartQuery(), s.getEndQuery()});
        auto* item = new QTreeWidgetItem;
        item->setText(NUMBER, QString::number(shown + 1));
        item->setText(REFERENCE, spanText(s.getStartRef(), s.getEndRef(), refFps));
        item->setText(QUERY, spanText(s.getStartQuery(), s.getEndQuery(), queryFps));
        item->setText(LENGTH, lengthText(s.getEndRef() - s.getStartRef() + 1, refFps));
        item->setText(CONFIDENCE, withConfidence ? czech.toString(confidences[order[shown]], 'f', 2) : QStringLiteral("–"));
        item->setTextAlignment(NUMBER, Qt::AlignRight | Qt::AlignVCenter);
        item->setTextAlignment(CONFIDENCE, Qt::AlignRight | Qt::AlignVCenter);
        const QString frames = framesText(QStringLiteral("kontrolní video"), s.getStartRef(), s.getEndRef()) +
                               QLatin1Char('\n') +
                               framesText(QStringLiteral("analyzované video"), s.getStartQuery(), s.getEndQuery());
        for (int column = 0; column < COLUMNS; ++column) item->setToolTip(column, frames);
        items << item;
    }
    table->addTopLevelItems(items);
    table->setColumnHidden(CONFIDENCE, !withConfidence);
}

QString SegmentList::text(int row, Column column) const {
    const QTreeWidgetItem* item = table->topLevelItem(row);
    return item ? item->text(column) : QString();
}

int SegmentList::nextAfter(int refFrame) const {
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].refStart > refFrame) return static_cast<int>(i);
    return -1;
}

int SegmentList::previousBefore(int refFrame) const {
    for (size_t i = rows.size(); i-- > 0;)
        if (rows[i].refStart < refFrame) return static_cast<int>(i);
    return -1;
}

int SegmentList::currentRow() const {
    const QList<QTreeWidgetItem*> selected = table->selectedItems();
    return selected.isEmpty() ? -1 : table->indexOfTopLevelItem(selected.first());
}

void SegmentList::followPosition(int refFrame) {
    int holding = -1;
    for (size_t i = 0; i < rows.size() && holding < 0; ++i)
        if (rows[i].refStart <= refFrame && refFrame <= rows[i].refEnd) holding = static_cast<int>(i);
    if (holding == currentRow()) return;
    table->clearSelection();
    if (holding < 0) return;
    QTreeWidgetItem* item = table->topLevelItem(holding);
    item->setSelected(true);
    table->scrollToItem(item);
}

void SegmentList::activate(int row) {
    if (row < 0 || row >= count()) return;
    QTreeWidgetItem* item = table->topLevelItem(row);
    table->clearSelection();
    item->setSelected(true);
    table->scrollToItem(item);
    const Row& r = rows[static_cast<size_t>(row)];
    emit segmentActivated(row, r.refStart, r.queryStart);
}

void SegmentList::activateNext(int refFrame) { activate(nextAfter(refFrame)); }

void SegmentList::activatePrevious(int refFrame) { activate(previousBefore(refFrame)); }

void SegmentList::onItemClicked(QTreeWidgetItem* item) { activate(table->indexOfTopLevelItem(item)); }
