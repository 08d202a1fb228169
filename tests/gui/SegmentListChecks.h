#pragma once

#include "segmentlist.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QTreeWidget>
#include <QtTest>

// Every shown column of the list lies inside its view (nothing to scroll sideways to) and no
// cell's or header's text is wider than its column (nothing elided or cut). A failure is recorded for the calling
// test, which checks QTest::currentTestFailed() afterwards.
inline void verifyColumnsInView(const SegmentList& list) {
    const QTreeWidget* tree = list.tree();
    const QHeaderView* header = tree->header();
    const QFontMetrics metrics(tree->font());
    for (int column = 0; column < SegmentList::COLUMNS; ++column) {
        if (tree->isColumnHidden(column)) continue;
        const int left = header->sectionViewportPosition(column);
        const int right = left + header->sectionSize(column);
        QVERIFY2(left >= 0 && right <= tree->viewport()->width(), qPrintable(QStringLiteral("column %1 at %2..%3 of %4")
                                                                                 .arg(column)
                                                                                 .arg(left)
                                                                                 .arg(right)
                                                                                 .arg(tree->viewport()->width())));
        const QString title = tree->headerItem()->text(column);
        QVERIFY2(QFontMetrics(header->font()).horizontalAdvance(title) < header->sectionSize(column),
                 qPrintable(QStringLiteral("%1 in %2 px").arg(title).arg(header->sectionSize(column))));
        for (int row = 0; row < list.count(); ++row) {
            const QString text = list.text(row, SegmentList::Column(column));
            QVERIFY2(metrics.horizontalAdvance(text) < header->sectionSize(column), qPrintable(text));
        }
    }
}
