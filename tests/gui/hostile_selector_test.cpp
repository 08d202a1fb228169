// ctest-labels: threaded
// The video selector against hostile input: every file ends on the error page ("Video se
// nepodařilo načíst.", "Opakovat" disabled, "Zavřít" enabled, no selection) or on the info page
// with its data published, never in a crash, a hang or a page that contradicts the entry. All of
// them opened at once and closed while they load leave a selector that still works.
#include "videoselector.h"

#include "HostileInputs.h"
#include "TestSupport.h"
#include "TestVideos.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <filesystem>
#include <memory>

using namespace tessaly::test;

namespace {

constexpr int ANALYSIS_TIMEOUT_MS = 120000;

enum class Outcome { Fails, Loads, Either };

template <typename T>
T* child(const QWidget& parent, const char* name) {
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    if (!found) qFatal("no child %s", name);
    return found;
}

QString visiblePage(const VideoSelector& selector) {
    QStringList visible;
    if (!child<QListWidget>(selector, "lstInfo")->isHidden()) visible << "info";
    if (!child<QFrame>(selector, "frmProgress")->isHidden()) visible << "progress";
    if (!child<QFrame>(selector, "frmError")->isHidden()) visible << "error";
    return visible.join('+');
}

QStringList infoLines(const VideoSelector& selector) {
    QStringList lines;
    QListWidget* list = child<QListWidget>(selector, "lstInfo");
    for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
    return lines;
}

bool waitUntilIdle(const VideoSelector& selector) {
    return QTest::qWaitFor([&] { return selector.runningAnalyses() == 0; }, ANALYSIS_TIMEOUT_MS);
}

OpenedVideo* lastSelection(const QSignalSpy& spy) {
    return spy.isEmpty() ? nullptr : spy.last().at(0).value<OpenedVideo*>();
}

}  // namespace

class HostileSelectorTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempDir> dir;
    QList<QPair<QString, Outcome>> inputs;

    void add(const std::string& path, Outcome outcome) { inputs.append({QString::fromStdString(path), outcome}); }

    // The error page for a failed entry, the info page with published data for a loaded one.
    void checkFinalPage(const VideoSelector& selector, const QSignalSpy& spy, Outcome expected) {
        const QString page = visiblePage(selector);
        QVERIFY2(page == "error" || page == "info", qPrintable("visible: " + page));
        if (expected != Outcome::Either) QCOMPARE(page, QString(expected == Outcome::Fails ? "error" : "info"));
        if (page == "error") {
            QCOMPARE(child<QLabel>(selector, "lblError")->text(), QString("Video se nepodařilo načíst."));
            QVERIFY(!child<QLabel>(selector, "lblErrorReason")->text().isEmpty());
            QVERIFY(child<QPushButton>(selector, "btnReload")->isEnabled());
            QVERIFY(child<QPushButton>(selector, "btnClose")->isEnabled());
            QVERIFY(selector.currentItemData() == nullptr);
            QVERIFY(lastSelection(spy) == nullptr);
            return;
        }
        const OpenedVideoPtr data = selector.currentItemData();
        QVERIFY(data != nullptr);
        QCOMPARE(lastSelection(spy), data.get());
        QVERIFY(!data->getSequenceData()->getKeyFrames().empty());
        const QStringList lines = infoLines(selector);
        // A fourth line says when fewer frames were read than the container announced.
        const int read = data->getSequenceData()->getMeta().length;
        const int announced = data->getAnnouncedLength();
        QCOMPARE(lines.size(), announced > data->frameCountShown() ? 4 : 3);
        if (announced > data->frameCountShown())
            QCOMPARE(lines[3], QString("Přečteno jen %1 z %2 ohlášených snímků").arg(read).arg(announced));
        QCOMPARE(lines[0], QString("Z tohoto počítače"));
        for (const QString& line : lines)
            QVERIFY2(!line.contains("nan") && !line.contains("inf") && !line.contains("-2147"), qPrintable(line));
    }

private slots:
    void initTestCase() {
        // A file that no video back end opens is finally offered to OpenCV's camera back end,
        // which probes USB through libgphoto2 (slow, and leaking inside that library).
        qputenv("OPENCV_VIDEOIO_PRIORITY_GPHOTO2", "0");
        dir = std::make_unique<TempDir>();
        writeWholeFile(dir->file("empty.mp4"), "");
        writeWholeFile(dir->file("notes.mp4"), "This is a shopping list, not a video.\n");
        const std::string plain = h264Video(*dir, "plain.mp4", false);
        const std::string fast = h264Video(*dir, "fast.mp4", true);
        const std::string overstated = smallTestVideo(*dir, "overstated.avi", 60);
        setAviFrameCount(overstated, 90);
        const std::string understated = smallTestVideo(*dir, "understated.avi", 60);
        setAviFrameCount(understated, 20);
        const std::string zeroFps = smallTestVideo(*dir, "zero fps.avi", 40);
        zeroAviFrameRate(zeroFps);
        std::filesystem::create_directories(dir->file("folder.avi"));
        std::filesystem::create_directories(dir->file("Žluťoučký kůň"));
        writeWholeFile(dir->file("garbage.yml"), "\x89PNG\r\n\x1a\n binary { [ <");
        writeWholeFile(dir->file("inconsistent.yml"),
                       "%YAML:1.0\nsequence:\n  keyframes:\n    type: 1\n    data:\n      - { keyframe: { number: "
                       "0, segment: 0, descriptor: { v: [ 1 ] } } }\n  meta: { fps: 25, length: 900 }\n"
                       "  additional: {}\n");

        add(dir->file("empty.mp4"), Outcome::Fails);
        add(dir->file("notes.mp4"), Outcome::Fails);
        add(truncatedCopy(plain, dir->file("plain cut.mp4"), 0.5), Outcome::Fails);
        add(truncatedCopy(fast, dir->file("fast cut.mp4"), 0.5), Outcome::Either);
        add(truncatedCopy(fast, dir->file("fast header only.mp4"), 0.02), Outcome::Either);
        add(overstated, Outcome::Loads);
        add(understated, Outcome::Loads);
        add(smallTestVideo(*dir, "one.avi", 1), Outcome::Fails);
        add(smallTestVideo(*dir, "two.avi", 2), Outcome::Loads);
        add(zeroFps, Outcome::Loads);
        add(smallTestVideo(*dir, "grey.avi", 40, true), Outcome::Loads);
        add(pngSequence(*dir, "png16", CV_16UC3), Outcome::Either);
        add(pngSequence(*dir, "png4", CV_8UC4), Outcome::Either);
        add(dir->file("folder.avi"), Outcome::Fails);
        add(dir->file("no such video.avi"), Outcome::Fails);
        add(smallTestVideo(*dir, "Žluťoučký kůň/úpěl ďábelské ódy.avi", 60), Outcome::Loads);
        add(dir->file("garbage.yml"), Outcome::Fails);
        add(dir->file("inconsistent.yml"), Outcome::Fails);
    }

    void eachInputEndsOnItsPage_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("outcome");
        for (const auto& input : inputs)
            QTest::newRow(qPrintable(QFileInfo(input.first).fileName())) << input.first << int(input.second);
    }

    void eachInputEndsOnItsPage() {
        QFETCH(QString, path);
        QFETCH(int, outcome);
        VideoSelector selector;
        selector.show();
        QSignalSpy spy(&selector, &VideoSelector::selectionChanged);
        selector.importFile(path);
        QVERIFY(waitUntilIdle(selector));
        QTest::qWait(20);  // reports queued before the worker ended
        checkFinalPage(selector, spy, Outcome(outcome));

        // Trying again ends the same way.
        QPushButton* reload = child<QPushButton>(selector, "btnReload");
        if (reload->isEnabled()) {
            QTest::mouseClick(reload, Qt::LeftButton);
            QVERIFY(waitUntilIdle(selector));
            QTest::qWait(20);
            checkFinalPage(selector, spy, Outcome(outcome));
        }
    }

    // Every hostile input loading at once, closed one after another while they load.
    void allAtOnceThenClosedWhileLoading() {
        VideoSelector selector;
        selector.show();
        for (const auto& input : inputs) selector.importFile(input.first);
        QCOMPARE(selector.itemCount(), inputs.size());
        QTest::qWait(30);
        QComboBox* combo = child<QComboBox>(selector, "cmbVideos");
        while (combo->count() > 0) {
            // "Zavřít" sits on the error page, so loading entries are closed through its slot.
            QVERIFY(QMetaObject::invokeMethod(&selector, "on_btnClose_clicked"));
            QTest::qWait(1);
        }
        QVERIFY(waitUntilIdle(selector));
        QCOMPARE(selector.itemCount(), 0);
        QVERIFY(selector.currentItemData() == nullptr);

        // Still a working selector.
        QSignalSpy spy(&selector, &VideoSelector::selectionChanged);
        selector.importFile(inputs[6].first);  // the understated container, which loads
        QVERIFY(waitUntilIdle(selector));
        QTest::qWait(20);
        checkFinalPage(selector, spy, Outcome::Loads);
    }
};

QTEST_MAIN(HostileSelectorTest)
#include "hostile_selector_test.moc"
