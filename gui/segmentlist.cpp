#include "segmentlist.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QLocale>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

bool knownRate(double fps) { return fps > 0.0 && std::isfinite(fps); }

// A moment as short as it can be read: hours only in a video that reaches an hour, minutes
// unpadded, the fraction of a second to `decimals` places (3, 1 or 0).
QString compactTime(int frame, double fps, bool hours, int decimals) {
    if (!knownRate(fps)) return hours ? QStringLiteral("-:--:--") : QStringLiteral("--:--");
    const long long scale = decimals == 3 ? 1000 : decimals == 1 ? 10 : 1;
    const long long units = std::llround(frame / fps * double(scale));
    const long long seconds = units / scale;
    QString text = hours ? QStringLiteral("%1:%2:%3")
                               .arg(seconds / 3600)
                               .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
                               .arg(seconds % 60, 2, 10, QLatin1Char('0'))
                         : QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (decimals > 0) text += QStringLiteral(".%1").arg(units % scale, decimals, 10, QLatin1Char('0'));
    return text;
}

// How the places of a segment are written, the most telling first: a narrower list drops digits
// of the second, then the segments' ends (the length column and the tooltip still give them),
// rather than cutting the times off.
struct TimeStyle {
    bool span;
    int decimals;
};
const TimeStyle STYLES[] = {{true, 3}, {true, 1}, {true, 0}, {false, 3}, {false, 1}, {false, 0}};

// Frames on screen count from 1, like the players' labels.
QString framesText(const QString& video, int first, int last) {
    return QStringLiteral("%1: snímky %2–%3").arg(video).arg(first + 1).arg(last + 1);
}

QString lengthText(int frames, double fps) {
    if (!knownRate(fps)) return QStringLiteral("%1 sn.").arg(frames);
    return QLocale(QLocale::Czech).toString(frames / fps, 'f', 1) + QStringLiteral(" s");
}

}  // namespace

SegmentList::SegmentList(QWidget* parent) : QWidget(parent), table(new QTreeWidget(this)) {
    table->setColumnCount(COLUMNS);
    table->setHeaderLabels({QStringLiteral("#"), QStringLiteral("Kontrolní video"), QStringLiteral("Analyzované video"),
                            QStringLiteral("Délka"), QStringLiteral("Jistota")});
    table->headerItem()->setToolTip(REFERENCE, QStringLiteral("Kontrolní video: kde úsek leží"));
    table->headerItem()->setToolTip(QUERY, QStringLiteral("Analyzované video: kde úsek leží"));
    table->headerItem()->setToolTip(LENGTH, QStringLiteral("Délka úseku v kontrolním videu"));
    table->setRootIsDecorated(false);
    table->setUniformRowHeights(true);
    table->setAlternatingRowColors(true);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    // The times share what the short columns leave, so that every column stays in view however
    // narrow the list; fitPlaces() chooses how much of each time fits in that share.
    table->header()->setStretchLastSection(false);
    table->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->header()->setSectionResizeMode(REFERENCE, QHeaderView::Stretch);
    table->header()->setSectionResizeMode(QUERY, QHeaderView::Stretch);
    table->setTextElideMode(Qt::ElideMiddle);
    table->viewport()->installEventFilter(this);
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
    placeWidths.fill(0);
    textWidths.fill(0);
    shownStyle = -1;
    fitPlaces();
}

bool SegmentList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == table->viewport() && event->type() == QEvent::Resize) fitPlaces();
    return QWidget::eventFilter(watched, event);
}

QString SegmentList::placeText(const Row& row, bool reference, int style) const {
    const TimeStyle& shown = STYLES[style];
    const double fps = reference ? refFps : queryFps;
    const bool hours = reference ? refHours : queryHours;
    const QString first = compactTime(reference ? row.refStart : row.queryStart, fps, hours, shown.decimals);
    if (!shown.span) return first;
    return first + QStringLiteral("–") + compactTime(reference ? row.refEnd : row.queryEnd, fps, hours, shown.decimals);
}

// The widest place text of each style and the widest text of the other columns, measured once
// per result.
void SegmentList::measureTexts() {
    const QFontMetrics metrics(table->font());
    for (size_t style = 0; style < placeWidths.size(); ++style) {
        int widest = 0;
        for (const Row& row : rows)
            for (const bool reference : {true, false})
                widest = std::max(widest, metrics.horizontalAdvance(placeText(row, reference, int(style))));
        placeWidths[style] = widest;
    }
    textWidths.fill(0);
    for (int column : {NUMBER, LENGTH, CONFIDENCE})
        for (int i = 0; i < table->topLevelItemCount(); ++i)
            textWidths[size_t(column)] =
                std::max(textWidths[size_t(column)], metrics.horizontalAdvance(table->topLevelItem(i)->text(column)));
}

// What each time column has for its text when the short columns take what they need.
int SegmentList::timeColumnRoom() const {
    // The item view's own margins around a cell's text, and a little air; a header section's
    // margins are about as wide.
    const int padding = 2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1) + 4;
    const QFontMetrics headerMetrics(table->header()->font());
    int fixed = 0;
    for (int column : {NUMBER, LENGTH, CONFIDENCE}) {
        if (table->isColumnHidden(column)) continue;
        const int header = headerMetrics.horizontalAdvance(table->headerItem()->text(column));
        fixed +=
            std::max(table->header()->minimumSectionSize(), std::max(textWidths[size_t(column)], header) + padding);
    }
    return (table->viewport()->width() - fixed) / 2 - padding;
}

void SegmentList::fitPlaces() {
    // The row number is the first to go: the times and their headers matter more.
    table->setColumnHidden(NUMBER, false);
    const QFontMetrics headerMetrics(table->header()->font());
    if (timeColumnRoom() < headerMetrics.horizontalAdvance(QStringLiteral("Analyzované")))
        table->setColumnHidden(NUMBER, true);
    const int room = timeColumnRoom();
    showHeaders(room);
    if (rows.empty()) return;
    size_t chosen = placeWidths.size() - 1;
    for (size_t style = 0; style < placeWidths.size(); ++style)
        if (placeWidths[style] <= room) {
            chosen = style;
            break;
        }
    showPlaces(int(chosen));
}

// The videos' full names over the times where they fit, else shorter ones (the tooltips keep
// the full names), so that a narrow list's headers are words, not "Analyzovan".
void SegmentList::showHeaders(int room) {
    const QFontMetrics metrics(table->header()->font());
    static const QString names[][2] = {{QStringLiteral("Kontrolní video"), QStringLiteral("Analyzované video")},
                                       {QStringLiteral("Kontrolní"), QStringLiteral("Analyzované")},
                                       {QStringLiteral("Kontr."), QStringLiteral("Analyz.")}};
    size_t chosen = 0;
    while (chosen + 1 < std::size(names) && metrics.horizontalAdvance(names[chosen][1]) > room) ++chosen;
    table->headerItem()->setText(REFERENCE, names[chosen][0]);
    table->headerItem()->setText(QUERY, names[chosen][1]);
}

void SegmentList::showPlaces(int style) {
    if (style == shownStyle) return;
    shownStyle = style;
    for (size_t i = 0; i < rows.size(); ++i) {
        QTreeWidgetItem* item = table->topLevelItem(static_cast<int>(i));
        item->setText(REFERENCE, placeText(rows[i], true, style));
        item->setText(QUERY, placeText(rows[i], false, style));
    }
}

void SegmentList::setResult(const tessaly::Segments& segments, const std::vector<double>& confidences) {
    clear();
    refFps = segments.getRefMeta().fps;
    queryFps = segments.getQueryMeta().fps;
    // Hours only where a segment reaches them, so that all rows of a video read alike.
    refHours = queryHours = false;
    for (const auto& s : segments) {
        refHours = refHours || (knownRate(refFps) && s->getEndRef() / refFps >= 3599.5);
        queryHours = queryHours || (knownRate(queryFps) && s->getEndQuery() / queryFps >= 3599.5);
    }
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
        item->setText(LENGTH, lengthText(s.getEndRef() - s.getStartRef() + 1, refFps));
        item->setText(CONFIDENCE,
                      withConfidence ? czech.toString(confidences[order[shown]], 'f', 2) : QStringLiteral("–"));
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
    measureTexts();
    showPlaces(0);
    fitPlaces();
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
