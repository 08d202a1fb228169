#pragma once

#include "mainwindow.h"
#include "session/ComparisonSession.h"
#include "videoselector.h"

#include <QString>
#include <QtTest>

// Opens the two videos in the window's selectors, as the "PC" buttons do, and waits until
// their comparison is the one on screen. A failure is recorded for the calling test, which
// checks QTest::currentTestFailed() afterwards.
inline void openPairInWindow(MainWindow& w, const QString& ref, const QString& query) {
    VideoSelector* refSelector = w.findChild<VideoSelector*>("selectorRef");
    VideoSelector* querySelector = w.findChild<VideoSelector*>("selectorQry");
    QVERIFY(refSelector && querySelector);
    refSelector->importFile(ref);
    querySelector->importFile(query);
    QTRY_VERIFY_WITH_TIMEOUT(refSelector->currentItemData() && querySelector->currentItemData(), 60000);
    const ComparisonSession* session = w.session();
    QTRY_VERIFY_WITH_TIMEOUT(session->hasResult() && session->shownReference() == refSelector->currentItemData() &&
                                 session->shownQuery() == querySelector->currentItemData(),
                             60000);
}
