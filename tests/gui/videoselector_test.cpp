// ctest-labels: threaded
// The video selector as a person meets it: its form, the page it shows for each entry, the info
// lines of analysed videos, and entries that are closed, reloaded or loaded side by side while
// their worker threads still run.
#include "videoselector.h"

#include "comparison/ComparisonPipeline.h"
#include "descriptors/FrameDescriptor.h"
#include "HostileInputs.h"
#include "TestSupport.h"
#include "TestVideos.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

using tessaly::test::TempDir;
using tessaly::test::TestVideo;

namespace {

constexpr int ANALYSIS_TIMEOUT_MS = 60000;

template <typename T>
T* child(const QWidget& parent, const char* name) {
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    if (!found) qFatal("no child %s", name);
    return found;
}

QString visiblePage(const VideoSelector& selector) {
    QStringList visible;
    if (child<QListWidget>(selector, "lstInfo")->isVisible()) visible << "info";
    if (child<QFrame>(selector, "frmProgress")->isVisible()) visible << "progress";
    if (child<QFrame>(selector, "frmError")->isVisible()) visible << "error";
    return visible.join('+');
}

QStringList infoLines(const VideoSelector& selector) {
    QStringList lines;
    QListWidget* list = child<QListWidget>(selector, "lstInfo");
    for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
    return lines;
}

// The full path of each entry, which its tooltip carries.
QStringList comboTexts(const VideoSelector& selector) {
    QStringList texts;
    QComboBox* combo = child<QComboBox>(selector, "cmbVideos");
    for (int i = 0; i < combo->count(); ++i) texts << combo->itemData(i, Qt::ToolTipRole).toString();
    return texts;
}

// What the entries read in the combo box.
QStringList comboDisplayTexts(const VideoSelector& selector) {
    QStringList texts;
    QComboBox* combo = child<QComboBox>(selector, "cmbVideos");
    for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
    return texts;
}

bool waitUntilIdle(const VideoSelector& selector, int timeoutMs = ANALYSIS_TIMEOUT_MS) {
    return QTest::qWaitFor([&] { return selector.runningAnalyses() == 0; }, timeoutMs);
}

OpenedVideo* itemDataOf(const QSignalSpy& spy, int index) {
    return spy.at(index).at(0).value<OpenedVideo*>();
}

QString lengthLine(int frames, const QString& duration) {
    return QStringLiteral("Délka: %1 (%2 snímků)").arg(duration).arg(frames);
}

}  // namespace

class VideoSelectorTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempDir> dir;
    QString video250;   // 250 frames at 25 fps
    QString video100;   // 100 frames at 30 fps
    QString video60;    // 60 frames at 12.5 fps
    QString videoLong;  // long enough to be caught while it loads
    QString notVideo;

    QString writeVideo(const char* name, int frames, double fps, int width = 96, int height = 72) {
        TestVideo video;
        video.frames = frames;
        video.fps = fps;
        video.width = width;
        video.height = height;
        const std::string path = dir->file(name);
        tessaly::test::writeTestVideo(path, video);
        return QString::fromStdString(path);
    }

    // Imports and waits for the analysis to end; the selector is left showing the entry.
    void importAndWait(VideoSelector& selector, const QString& path) {
        selector.importFile(path);
        QVERIFY(waitUntilIdle(selector));
    }

private slots:
    void initTestCase() {
        // A file that no video back end opens is finally offered to OpenCV's camera back end,
        // which probes USB through libgphoto2 (slow, and leaking inside that library). Files are
        // all this test opens; the back end order is fixed at the first capture or writer.
        qputenv("OPENCV_VIDEOIO_PRIORITY_GPHOTO2", "0");
        dir = std::make_unique<TempDir>();
        video250 = writeVideo("v250.avi", 250, 25.0);
        video100 = writeVideo("v100.avi", 100, 30.0);
        video60 = writeVideo("v60.avi", 60, 12.5);
        // Large enough that its analysis spans several 100 ms progress polls on an idle machine.
        videoLong = writeVideo("long.avi", 4000, 25.0, 320, 240);
        notVideo = QString::fromStdString(dir->file("notes.mp4"));
        QFile text(notVideo);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("This is a shopping list, not a video.\n");
    }

    void formatDuration_data() {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0 << "00:00:00";
        QTest::newRow("ten seconds") << 10 << "00:00:10";
        QTest::newRow("last second of a minute") << 59 << "00:00:59";
        QTest::newRow("last second of an hour") << 3599 << "00:59:59";
        QTest::newRow("1h 2m 5s") << 3725 << "01:02:05";
        QTest::newRow("a hundred hours") << 360000 << "100:00:00";
    }

    void formatDuration() {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        QCOMPARE(VideoSelector::formatDuration(seconds), text);
    }

    void formHasItsNamesTextsAndSizes() {
        VideoSelector selector;
        selector.show();
        QVERIFY(QTest::qWaitForWindowExposed(&selector));

        QCOMPARE(selector.objectName(), QString("VideoSelector"));
        QCOMPARE(selector.windowTitle(), QString("Form"));
        QCOMPARE(selector.size(), QSize(748, 251));

        auto* grid = child<QGridLayout>(selector, "gridLayout_2");
        QCOMPARE(grid->spacing(), 0);
        QCOMPARE(grid->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(child<QHBoxLayout>(selector, "horizontalLayout")->contentsMargins().right(), 0);
        QCOMPARE(child<QVBoxLayout>(selector, "verticalLayout")->contentsMargins().right(), 0);
        auto* errorGrid = child<QGridLayout>(selector, "gridLayout");
        QCOMPARE(errorGrid->horizontalSpacing(), 0);
        QCOMPARE(errorGrid->contentsMargins(), QMargins(0, 0, 0, 0));
        child<QVBoxLayout>(selector, "verticalLayout_2");
        // The buttons sit on a row of their own under the wrapped message and reason.
        child<QHBoxLayout>(selector, "horizontalLayout_2");

        auto* kv = child<QPushButton>(selector, "btnImportKv");
        auto* pc = child<QPushButton>(selector, "btnImportPc");
        QVERIFY(!kv->isVisible());
        QVERIFY(pc->isVisible());
        QCOMPARE(kv->text(), QString("KV"));
        QCOMPARE(pc->text(), QString("PC"));
        QCOMPARE(kv->toolTip(), QString("Načíst video ze serveru Kestrava"));
        QCOMPARE(pc->toolTip(), QString("Načíst video z tohoto počítače"));
        for (QPushButton* button : {kv, pc}) {
            QCOMPARE(button->minimumSize(), QSize(22, 22));
            QCOMPARE(button->maximumSize(), QSize(22, 22));
        }
        QCOMPARE(pc->size(), QSize(22, 22));

        auto* list = child<QListWidget>(selector, "lstInfo");
        QCOMPARE(list->styleSheet(), QString("background-color:transparent;"));
        QCOMPARE(list->selectionMode(), QAbstractItemView::NoSelection);
        QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(list->count(), 0);

        for (const char* name : {"frmProgress", "frmError"}) {
            auto* frame = child<QFrame>(selector, name);
            QCOMPARE(frame->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
            QCOMPARE(frame->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
            QCOMPARE(frame->frameShape(), QFrame::StyledPanel);
            QCOMPARE(frame->frameShadow(), QFrame::Sunken);
        }
        auto* bar = child<QProgressBar>(selector, "progressBar");
        QCOMPARE(bar->value(), 0);
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);

        auto* label = child<QLabel>(selector, "lblError");
        QCOMPARE(label->text(), QString("Video se nepodařilo načíst."));
        QCOMPARE(label->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(label->sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
        QCOMPARE(child<QPushButton>(selector, "btnReload")->text(), QString("Opakovat"));
        QCOMPARE(child<QPushButton>(selector, "btnClose")->text(), QString("Zavřít"));
        QVERIFY(label->wordWrap());
        QVERIFY(child<QLabel>(selector, "lblErrorReason")->wordWrap());

        QCOMPARE(visiblePage(selector), QString("info"));
        QCOMPARE(selector.currentItemData().get(), nullptr);
    }

    void fileDialogCancelAddsNothing() {
        VideoSelector selector;
        selector.setDialogCaption("Otevřít kontrolní video");
        selector.show();
        QString caption;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            caption = dialog->windowTitle();
            dialog->reject();
        });
        QTest::mouseClick(child<QPushButton>(selector, "btnImportPc"), Qt::LeftButton);
        QCOMPARE(caption, QString("Otevřít kontrolní video"));
        QCOMPARE(selector.itemCount(), 0);
        QCOMPARE(selector.runningAnalyses(), 0);
        QCOMPARE(visiblePage(selector), QString("info"));
    }

    void fileDialogChoiceIsImported() {
        QSettings().remove("selector/lastFolder");
        VideoSelector selector;
        selector.show();
        QString caption;
        QStringList filters;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            caption = dialog->windowTitle();
            filters = dialog->nameFilters();
            dialog->selectFile(video60);
            static_cast<QDialog*>(dialog)->accept();  // public there, dispatches to the file dialog
        });
        QTest::mouseClick(child<QPushButton>(selector, "btnImportPc"), Qt::LeftButton);
        QCOMPARE(caption, QString("Otevřít video"));
        QCOMPARE(comboTexts(selector), QStringList{video60});
        QVERIFY(waitUntilIdle(selector));
        QCOMPARE(visiblePage(selector), QString("info"));

        // Videos first, then data documents, then everything.
        QCOMPARE(filters.size(), 3);
        QVERIFY2(filters[0].contains("*.mp4") && filters[0].contains("*.avi"), qPrintable(filters[0]));
        QVERIFY2(filters[1].contains("*.yml") && filters[1].contains("*.xml"), qPrintable(filters[1]));
        QVERIFY2(filters[2].contains("(*)"), qPrintable(filters[2]));

        // The next dialog, even of another selector, opens in the folder of the last choice.
        VideoSelector other;
        other.show();
        QString folder;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            folder = dialog->directory().absolutePath();
            dialog->reject();
        });
        QTest::mouseClick(child<QPushButton>(other, "btnImportPc"), Qt::LeftButton);
        QCOMPARE(folder, QFileInfo(video60).absolutePath());
    }

    // The combo box shows the file name, losing its middle when narrow, and the path as tooltip.
    void entriesShowTheirFileNames() {
        VideoSelector selector;
        selector.resize(1400, 100);
        selector.show();
        const QString longName = QString::fromStdString(dir->file("a-rather-long-name-of-a-video-file-recorded-on-a-"
                                                                  "tuesday-afternoon-end.avi"));
        QVERIFY(QFile::copy(video60, longName));
        importAndWait(selector, video100);
        importAndWait(selector, longName);
        QCOMPARE(comboDisplayTexts(selector).value(0), QString("v100.avi"));
        QCOMPARE(comboDisplayTexts(selector).value(1), QFileInfo(longName).fileName());
        auto* combo = child<QComboBox>(selector, "cmbVideos");
        QCOMPARE(combo->toolTip(), longName);

        selector.resize(200, 100);
        QTRY_VERIFY(combo->width() < 200);
        const QString narrow = comboDisplayTexts(selector).value(1);
        QVERIFY2(narrow.startsWith("a-r") && narrow.endsWith("end.avi") && narrow.contains(QChar(0x2026)),
                 qPrintable(narrow));
        QCOMPARE(comboTexts(selector), (QStringList{video100, longName}));
    }

    // Opening a file that already has an entry selects that entry and analyses nothing again.
    void openingAFileTwiceSelectsItsEntry() {
        VideoSelector selector;
        selector.show();
        importAndWait(selector, video100);
        importAndWait(selector, video60);
        OpenedVideo* first = selector.itemAt(0)->getItemData().get();
        QSignalSpy selections(&selector, &VideoSelector::selectionChanged);

        const QString sameFile = QFileInfo(video100).absolutePath() + "/./" + QFileInfo(video100).fileName();
        selector.importFile(sameFile);
        QCOMPARE(selector.itemCount(), 2);
        QCOMPARE(selector.runningAnalyses(), 0);
        QCOMPARE(child<QComboBox>(selector, "cmbVideos")->currentIndex(), 0);
        QCOMPARE(selector.currentItemData().get(), first);
        QCOMPARE(selections.count(), 1);
        QCOMPARE(itemDataOf(selections, 0), first);

        // Again while it is the current entry: still one entry, shown again.
        selector.importFile(video100);
        QCOMPARE(selector.itemCount(), 2);
        QCOMPARE(selector.runningAnalyses(), 0);
        QCOMPARE(selector.currentItemData().get(), first);
    }

    // A container that announces more frames than can be decoded: the entry gives the number
    // read and says that it is less than announced.
    void shortVideoSaysSoOnItsEntry() {
        const QString path = QString::fromStdString(dir->file("overstated.avi"));
        QVERIFY(QFile::copy(video60, path));
        tessaly::test::setAviFrameCount(path.toStdString(), 90);
        VideoSelector selector;
        selector.show();
        importAndWait(selector, path);
        QTRY_COMPARE(visiblePage(selector), QString("info"));
        QCOMPARE(infoLines(selector), (QStringList{"Z tohoto počítače", lengthLine(60, "00:00:04"), "Snímků za sekundu: 12.5",
                                                   "Přečteno jen 60 z 90 ohlášených snímků"}));
        QCOMPARE(selector.currentItemData()->getSequenceData()->getMeta().length, 60);
        QCOMPARE(selector.currentItemData()->getAnnouncedLength(), 90);
    }

    // A saved analysis opens as an entry of its own, read rather than walked, with the info of
    // the video it was made from; each method's document keeps its kind.
    void documentOpensWithTheInfoOfItsVideo() {
        for (const tessaly::ComparisonMethod method :
             {tessaly::ComparisonMethod::Classic, tessaly::ComparisonMethod::Robust}) {
            for (const char* suffix : {".yml", ".xml"}) {
                const std::string document =
                    dir->file(std::string("v100-") + tessaly::comparisonMethodName(method) + suffix);
                tessaly::dataSourceForMethod(method, tessaly::FrameDescriptor::COLHIST)
                    ->getData(video100.toStdString())
                    ->save(document);
                VideoSelector selector;
                selector.show();
                importAndWait(selector, QString::fromStdString(document));
                QTRY_COMPARE(visiblePage(selector), QString("info"));
                QVERIFY(selector.currentItemData());
                // The length the document records (the walk's count of frames read).
                const int recorded = tessaly::VideoSequenceData(document).getMeta().length;
                QVERIFY(std::abs(recorded - 100) <= 1);
                QCOMPARE(infoLines(selector).mid(1).join(" / "), lengthLine(recorded, "00:00:03") + " / Snímků za sekundu: 30");
                const cv::Ptr<tessaly::VideoSequenceData> data = selector.currentItemData()->getSequenceData();
                QCOMPARE(data->getKeyFrames().getType() == tessaly::FrameDescriptor::ROBUSTHASH,
                         method == tessaly::ComparisonMethod::Robust);
            }
        }
    }

    void analysedVideoShowsItsInfo_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("keyFrames");
        // The container's frame count is reported, not the count of frames read (one less).
        QTest::newRow("250 frames at 25 fps")
            << video250
            << QStringList{"Z tohoto počítače", lengthLine(250, "00:00:10"), "Snímků za sekundu: 25"} << 11;
        QTest::newRow("100 frames at 30 fps")
            << video100
            << QStringList{"Z tohoto počítače", lengthLine(100, "00:00:03"), "Snímků za sekundu: 30"} << 5;
        QTest::newRow("60 frames at 12.5 fps")
            << video60
            << QStringList{"Z tohoto počítače", lengthLine(60, "00:00:04"), "Snímků za sekundu: 12.5"} << 4;
    }

    void analysedVideoShowsItsInfo() {
        QFETCH(QString, path);
        QFETCH(QStringList, lines);
        QFETCH(int, keyFrames);

        VideoSelector selector;
        selector.show();
        QSignalSpy selections(&selector, &VideoSelector::selectionChanged);
        selector.importFile(path);

        // The new entry is current at once and shows its progress page.
        QCOMPARE(comboTexts(selector), QStringList{path});
        QCOMPARE(child<QComboBox>(selector, "cmbVideos")->currentIndex(), 0);
        QCOMPARE(visiblePage(selector), QString("progress"));
        QCOMPARE(selector.currentItemData().get(), nullptr);

        QVERIFY(waitUntilIdle(selector));
        QTRY_COMPARE(visiblePage(selector), QString("info"));
        QCOMPARE(infoLines(selector), lines);

        QVERIFY(selections.count() >= 1);
        OpenedVideo* data = itemDataOf(selections, 0);
        QVERIFY(data != nullptr);
        for (int i = 0; i < selections.count(); ++i) QCOMPARE(itemDataOf(selections, i), data);
        QCOMPARE(selector.currentItemData().get(), data);
        QCOMPARE(data->getPath(), path);
        QCOMPARE(data->getSequenceData()->getKeyFrames().size(), size_t(keyFrames));
        QCOMPARE(data->getSequenceData()->getKeyFrames().getType(), 1);

        VideoSelectorItem* item = selector.itemAt(0);
        QCOMPARE(item->getStatus(), int(VideoSelectorItem::LOADED));
        QCOMPARE(item->getProgress(), -1);  // the capture is closed after the analysis
    }

    // FFmpeg always guesses a frame rate, while OpenCV's own MJPEG reader reports the 0 the
    // container declares. The reader is chosen once per process, so the check runs in a child
    // process of this test with the other readers out of the way.
    // Containers can report a frame rate of 0 (or a broken one): the length line then shows
    // no duration instead of dividing by zero.
    void durationTextOfBrokenFrameRates_data() {
        QTest::addColumn<double>("fps");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("expected");
        QTest::newRow("25 fps") << 25.0 << 250 << "00:00:10";
        QTest::newRow("fps 0") << 0.0 << 50 << "--:--:--";
        QTest::newRow("negative fps") << -25.0 << 50 << "--:--:--";
        QTest::newRow("NaN fps") << std::nan("") << 50 << "--:--:--";
        QTest::newRow("infinite fps") << std::numeric_limits<double>::infinity() << 50 << "--:--:--";
        QTest::newRow("tiny fps overflows") << 1e-300 << 50 << "--:--:--";
    }

    void durationTextOfBrokenFrameRates() {
        QFETCH(double, fps);
        QFETCH(int, length);
        QFETCH(QString, expected);
        tessaly::VideoSequence::Meta meta;
        meta.fps = fps;
        meta.length = length;
        QCOMPARE(VideoSelector::durationText(meta), expected);
    }

    void progressPageFollowsTheAnalysis() {
        VideoSelector selector;
        selector.show();
        auto* bar = child<QProgressBar>(selector, "progressBar");
        QList<int> shown;
        connect(bar, &QProgressBar::valueChanged, [&](int value) {
            if (visiblePage(selector) == "progress") shown << value;
        });
        selector.importFile(videoLong);
        QCOMPARE(visiblePage(selector), QString("progress"));
        QVERIFY(waitUntilIdle(selector));
        QTRY_COMPARE(visiblePage(selector), QString("info"));

        QVERIFY2(!shown.isEmpty(), "the bar never moved while the video was analysed");
        for (int i = 1; i < shown.size(); ++i) QVERIFY(shown[i] >= shown[i - 1]);
        QVERIFY(shown.last() <= 100);
        QVERIFY(shown.last() > 0);
    }

    void nonVideoShowsTheErrorPage_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("why");
        const QString noVideo = QString::fromUtf8("Soubor není video.");
        QTest::newRow("text file named .mp4") << notVideo << noVideo;
        QTest::newRow("missing file") << QString::fromStdString(dir->file("missing.avi"))
                                      << QString::fromUtf8("Soubor neexistuje.");
        const QString empty = QString::fromStdString(dir->file("empty.avi"));
        QFile(empty).open(QIODevice::WriteOnly);
        QTest::newRow("zero-byte file") << empty << noVideo;
        // Documents: one of another program, and one of ours with an impossible value, which the
        // page names with the file's name.
        const QString foreign = QString::fromStdString(dir->file("foreign.yml"));
        tessaly::test::writeWholeFile(foreign.toStdString(), "%YAML:1.0\n---\nwindow: { width: 640 }\n");
        QTest::newRow("another program's document")
            << foreign << QString::fromUtf8("Soubor není datový dokument programu Tessaly, nebo je poškozený.");
        const QString impossible = QString::fromStdString(dir->file("impossible.yml"));
        tessaly::test::writeWholeFile(impossible.toStdString(),
                                      "%YAML:1.0\n---\nsequence:\n   keyframes:\n      type: 1\n"
                                      "   meta:\n      fps: 5.0e+09\n      length: 10\n   additional: {}\n");
        QTest::newRow("impossible frame rate")
            << impossible
            << QString::fromUtf8("Datový dokument impossible.yml je poškozený: udává snímkovou frekvenci 5e+09, "
                                 "platná je od 0 do 1000000 snímků za sekundu.");
    }

    void nonVideoShowsTheErrorPage() {
        QFETCH(QString, path);
        QFETCH(QString, why);
        VideoSelector selector;
        selector.show();
        QSignalSpy selections(&selector, &VideoSelector::selectionChanged);
        importAndWait(selector, path);

        QTRY_COMPARE(visiblePage(selector), QString("error"));
        QCOMPARE(child<QLabel>(selector, "lblError")->text(), QString("Video se nepodařilo načíst."));
        // The core's reason, on the page itself, wrapped rather than cut.
        auto* reason = child<QLabel>(selector, "lblErrorReason");
        QCOMPARE(reason->text(), why);
        QCOMPARE(reason->toolTip(), why);
        QVERIFY(reason->isVisible());
        QVERIFY(reason->wordWrap());
        QVERIFY(child<QPushButton>(selector, "btnReload")->isEnabled());
        QVERIFY(child<QPushButton>(selector, "btnClose")->isEnabled());
        QCOMPARE(selections.count(), 0);
        QCOMPARE(selector.itemAt(0)->getStatus(), int(VideoSelectorItem::FAILED));
        QCOMPARE(selector.currentItemData().get(), nullptr);

        // "Zavřít" on the only entry empties the selector.
        QTest::mouseClick(child<QPushButton>(selector, "btnClose"), Qt::LeftButton);
        QCOMPARE(selector.itemCount(), 0);
        QCOMPARE(comboTexts(selector), QStringList{});
        QCOMPARE(visiblePage(selector), QString("info"));
        QCOMPARE(infoLines(selector), QStringList{});
        QCOMPARE(selections.count(), 1);
        QCOMPARE(itemDataOf(selections, 0), nullptr);
    }

    void closingTheOnlyLoadedEntry() {
        VideoSelector selector;
        selector.show();
        importAndWait(selector, video100);
        OpenedVideo* data = selector.currentItemData().get();
        QVERIFY(data);
        QSignalSpy selections(&selector, &VideoSelector::selectionChanged);

        child<QPushButton>(selector, "btnClose")->click();
        QCOMPARE(selector.itemCount(), 0);
        QCOMPARE(visiblePage(selector), QString("info"));
        QCOMPARE(infoLines(selector), QStringList{});
        QCOMPARE(selections.count(), 1);
        QCOMPARE(itemDataOf(selections, 0), nullptr);
        QCOMPARE(selector.currentItemData().get(), nullptr);
        // A receiver may still hold the closed entry's record.
        QCOMPARE(data->getPath(), video100);
        // The analysis ends a frame before the container's last; the entry shows the file's count.
        QCOMPARE(data->getSequenceData()->getMeta().length, 99);
        QCOMPARE(data->frameCountShown(), 100);
    }

    // Three entries whose info lines tell them apart; closing moves the current entry as the
    // selector promises, and afterwards every combo position shows the entry written there.
    void closingKeepsEntriesAndComboInStep_data() {
        QTest::addColumn<int>("closeAt");
        QTest::addColumn<int>("expectedCurrent");  // index into the original three
        QTest::newRow("first, the next one follows") << 0 << 1;
        QTest::newRow("middle, the previous one follows") << 1 << 0;
        QTest::newRow("last, the previous one follows") << 2 << 1;
    }

    void closingKeepsEntriesAndComboInStep() {
        QFETCH(int, closeAt);
        QFETCH(int, expectedCurrent);
        const QStringList paths{video250, video100, video60};
        const QStringList lengths{lengthLine(250, "00:00:10"), lengthLine(100, "00:00:03"),
                                  lengthLine(60, "00:00:04")};

        VideoSelector selector;
        selector.show();
        for (const QString& path : paths) importAndWait(selector, path);
        QCOMPARE(comboTexts(selector), paths);

        auto* combo = child<QComboBox>(selector, "cmbVideos");
        combo->setCurrentIndex(closeAt);
        QCOMPARE(infoLines(selector).value(1), lengths[closeAt]);
        QSignalSpy selections(&selector, &VideoSelector::selectionChanged);

        child<QPushButton>(selector, "btnClose")->click();

        QStringList remaining = paths;
        remaining.removeAt(closeAt);
        QStringList remainingLengths = lengths;
        remainingLengths.removeAt(closeAt);
        QCOMPARE(comboTexts(selector), remaining);
        QCOMPARE(selector.itemCount(), 2);
        QCOMPARE(combo->currentData(Qt::ToolTipRole).toString(), paths[expectedCurrent]);
        QCOMPARE(visiblePage(selector), QString("info"));
        QCOMPARE(infoLines(selector).value(1), lengths[expectedCurrent]);
        QVERIFY(selections.count() >= 1);
        QCOMPARE(itemDataOf(selections, selections.count() - 1)->getPath(), paths[expectedCurrent]);
        QCOMPARE(selector.currentItemData()->getPath(), paths[expectedCurrent]);

        for (int i : {0, 1, 0, 1}) {
            combo->setCurrentIndex(i);
            QCOMPARE(infoLines(selector).value(1), remainingLengths[i]);
            QCOMPARE(selector.currentItemData()->getPath(), remaining[i]);
            QCOMPARE(selector.itemAt(i)->getName(), remaining[i]);
        }
    }

    // A failed entry can be analysed again once its file has become readable.
    void reloadAnalysesAgain() {
        const QString path = QString::fromStdString(dir->file("arrives-later.avi"));
        VideoSelector selector;
        selector.show();
        QSignalSpy selections(&selector, &VideoSelector::selectionChanged);
        importAndWait(selector, path);
        QTRY_COMPARE(visiblePage(selector), QString("error"));

        QVERIFY(QFile::copy(video100, path));
        QTest::mouseClick(child<QPushButton>(selector, "btnReload"), Qt::LeftButton);
        QVERIFY(waitUntilIdle(selector));
        QTRY_COMPARE(visiblePage(selector), QString("info"));
        QCOMPARE(infoLines(selector).value(1), lengthLine(100, "00:00:03"));
        QVERIFY(selections.count() >= 1);
        OpenedVideo* first = itemDataOf(selections, 0);
        QCOMPARE(first->getPath(), path);

        // Analysing a loaded entry again publishes a new record; the old one stays readable.
        QVERIFY(QMetaObject::invokeMethod(&selector, "on_btnReload_clicked"));
        QVERIFY(waitUntilIdle(selector));
        QTRY_COMPARE(visiblePage(selector), QString("info"));
        OpenedVideo* second = selector.currentItemData().get();
        QVERIFY(second && second != first);
        QCOMPARE(first->getSequenceData()->getMeta().length, 99);
        QCOMPARE(second->getSequenceData()->getMeta().length, 99);
    }

    // A short video finishes while a long one, the current entry, is still being analysed: the
    // short one's reports must neither move the long one's bar nor switch its page.
    void twoVideosLoadingAtOnceKeepTheirReports() {
        VideoSelector selector;
        selector.show();
        QSignalSpy selections(&selector, &VideoSelector::selectionChanged);
        auto* bar = child<QProgressBar>(selector, "progressBar");

        selector.importFile(video250);
        selector.importFile(videoLong);
        QCOMPARE(comboTexts(selector), (QStringList{video250, videoLong}));
        QCOMPARE(visiblePage(selector), QString("progress"));

        VideoSelectorItem* shortItem = selector.itemAt(0);
        VideoSelectorItem* longItem = selector.itemAt(1);
        QList<int> shown;
        QStringList pages;
        connect(bar, &QProgressBar::valueChanged, [&](int value) { shown << value; });
        QVERIFY(QTest::qWaitFor(
            [&] {
                pages << visiblePage(selector);
                return shortItem->getStatus() != VideoSelectorItem::LOADING;
            },
            ANALYSIS_TIMEOUT_MS));
        const bool longStillLoading = longItem->getStatus() == VideoSelectorItem::LOADING;
        QVERIFY(waitUntilIdle(selector));
        QTRY_COMPARE(visiblePage(selector), QString("info"));

        if (longStillLoading) {
            pages.removeDuplicates();
            QCOMPARE(pages, QStringList{"progress"});
        }
        for (int i = 1; i < shown.size(); ++i) QVERIFY(shown[i] >= shown[i - 1]);
        // Only the current (long) entry was ever announced.
        QVERIFY(selections.count() >= 1);
        for (int i = 0; i < selections.count(); ++i)
            QCOMPARE(itemDataOf(selections, i)->getPath(), videoLong);
        QCOMPARE(infoLines(selector).value(1), lengthLine(4000, "00:02:40"));

        child<QComboBox>(selector, "cmbVideos")->setCurrentIndex(0);
        QCOMPARE(infoLines(selector).value(1), lengthLine(250, "00:00:10"));
        QCOMPARE(itemDataOf(selections, selections.count() - 1)->getPath(), video250);
    }

    // The threads on their own: each worker speaks only about its own entry, progress never
    // goes down, stays within 0..100, and the status is reported exactly once.
    void workersReportOnlyTheirOwnEntry() {
        VideoSelectorItemPc first(videoLong);
        VideoSelectorItemPc second(video250);
        VideoSelectorWorkerThread firstWorker(&first);
        VideoSelectorWorkerThread secondWorker(&second);
        QMap<VideoSelectorItem*, QList<int>> progress;
        QMap<VideoSelectorItem*, int> statusReports;
        for (VideoSelectorWorkerThread* worker : {&firstWorker, &secondWorker}) {
            VideoSelectorItem* own = worker->getItem();
            connect(worker, &VideoSelectorWorkerThread::itemProgressChanged, this,
                    [&, own](VideoSelectorItem* item, int value) {
                        QCOMPARE(item, own);
                        progress[item] << value;
                    });
            connect(worker, &VideoSelectorWorkerThread::itemStatusChanged, this,
                    [&, own](VideoSelectorItem* item) {
                        QCOMPARE(item, own);
                        ++statusReports[item];
                    });
        }
        firstWorker.start();
        secondWorker.start();
        QVERIFY(QTest::qWaitFor([&] { return firstWorker.isFinished() && secondWorker.isFinished(); },
                                ANALYSIS_TIMEOUT_MS));
        QVERIFY(firstWorker.waitUntilFinished());
        QVERIFY(secondWorker.waitUntilFinished());
        QTest::qWait(250);  // progress queued before the watchers stopped

        QCOMPARE(statusReports.value(&first), 1);
        QCOMPARE(statusReports.value(&second), 1);
        QCOMPARE(first.getStatus(), int(VideoSelectorItem::LOADED));
        QCOMPARE(second.getStatus(), int(VideoSelectorItem::LOADED));
        QCOMPARE(first.getItemData()->frameCountShown(), 4000);
        QCOMPARE(second.getItemData()->frameCountShown(), 250);
        for (VideoSelectorItem* item : {static_cast<VideoSelectorItem*>(&first),
                                        static_cast<VideoSelectorItem*>(&second)}) {
            const QList<int> values = progress.value(item);
            for (int i = 0; i < values.size(); ++i) {
                // -1 may only follow a real value: the capture closed at the end.
                if (values[i] == -1) {
                    QVERIFY(i > 0);
                    continue;
                }
                QVERIFY(values[i] >= 0 && values[i] <= 100);
                if (i > 0 && values[i - 1] != -1) QVERIFY(values[i] >= values[i - 1]);
            }
        }
        // At least one report of the long video, so the check that reports never cross has run.
        QVERIFY2(!progress.value(&first).isEmpty(), "the long video reported no progress");
    }

    void failedOpeningEndsFailedWithOneReport() {
        VideoSelectorItemPc item(notVideo);
        VideoSelectorWorkerThread worker(&item);
        QSignalSpy status(&worker, &VideoSelectorWorkerThread::itemStatusChanged);
        worker.start();
        QVERIFY(worker.waitUntilFinished(ANALYSIS_TIMEOUT_MS));
        QTRY_COMPARE(status.count(), 1);
        QCOMPARE(item.getStatus(), int(VideoSelectorItem::FAILED));
        QCOMPARE(item.getItemData().get(), nullptr);
        QCOMPARE(item.getProgress(), -1);
    }

    void cancelledAnalysisEndsFailed() {
        VideoSelectorItemPc item(video250);
        item.cancel();
        VideoSelectorWorkerThread worker(&item);
        worker.start();
        QVERIFY(worker.waitUntilFinished(ANALYSIS_TIMEOUT_MS));
        QCOMPARE(item.getStatus(), int(VideoSelectorItem::FAILED));
        QCOMPARE(item.getItemData().get(), nullptr);
        QCOMPARE(item.getProgress(), -1);
    }

    // Closing entries whose threads still run: at once, or once decoding is under way.
    void closingWhileLoading_data() {
        QTest::addColumn<bool>("waitForProgress");
        QTest::newRow("before the video is open") << false;
        QTest::newRow("while it decodes") << true;
    }

    void closingWhileLoading() {
        QFETCH(bool, waitForProgress);
        VideoSelector selector;
        selector.show();
        importAndWait(selector, video100);
        selector.importFile(videoLong);
        VideoSelectorItem* loading = selector.itemAt(1);
        if (waitForProgress)
            QVERIFY(QTest::qWaitFor([&] { return loading->getProgress() > 0; }, ANALYSIS_TIMEOUT_MS));
        QCOMPARE(loading->getStatus(), int(VideoSelectorItem::LOADING));
        QSignalSpy selections(&selector, &VideoSelector::selectionChanged);

        child<QPushButton>(selector, "btnClose")->click();

        QCOMPARE(comboTexts(selector), QStringList{video100});
        QCOMPARE(visiblePage(selector), QString("info"));
        QCOMPARE(infoLines(selector).value(1), lengthLine(100, "00:00:03"));
        QVERIFY(waitUntilIdle(selector));
        QTest::qWait(200);  // let any late report arrive
        for (int i = 0; i < selections.count(); ++i)
            QCOMPARE(itemDataOf(selections, i)->getPath(), video100);
        QCOMPARE(visiblePage(selector), QString("info"));
    }

    void destroyingTheSelectorWhileLoading() {
        auto selector = std::make_unique<VideoSelector>();
        selector->show();
        selector->importFile(videoLong);
        selector->importFile(videoLong);
        selector->importFile(notVideo);
        QVERIFY(QTest::qWaitFor([&] { return selector->itemAt(0)->getProgress() > 0; },
                                ANALYSIS_TIMEOUT_MS));
        QCOMPARE(selector->itemAt(0)->getStatus(), int(VideoSelectorItem::LOADING));
        selector.reset();  // cancels and joins every thread
        QTest::qWait(50);   // nothing queued may reach the destroyed selector
    }

    // Seeded random opening, closing, switching and reloading while analyses run. After every
    // step the combo box and the entries agree, one page is visible, and an info page always
    // describes the entry the combo box shows; every record ever announced stays readable.
    void randomActionsKeepTheSelectorConsistent() {
        const QStringList paths{video60, video100, videoLong, notVideo};
        const QMap<QString, QString> lengthOf{{video60, lengthLine(60, "00:00:04")},
                                              {video100, lengthLine(100, "00:00:03")},
                                              {videoLong, lengthLine(4000, "00:02:40")}};
        VideoSelector selector;
        selector.show();
        QList<OpenedVideo*> announced;
        connect(&selector, &VideoSelector::selectionChanged, this,
                [&](OpenedVideo* data) { if (data) announced << data; });
        auto* combo = child<QComboBox>(selector, "cmbVideos");
        QRandomGenerator random(20240611);

        for (int step = 0; step < 60; ++step) {
            const int action = random.bounded(5);
            if (action <= 1 || selector.itemCount() == 0) {
                selector.importFile(paths[random.bounded(paths.size())]);
            } else if (action == 2) {
                child<QPushButton>(selector, "btnClose")->click();
            } else if (action == 3) {
                combo->setCurrentIndex(random.bounded(selector.itemCount()));
            } else {
                QVERIFY(QMetaObject::invokeMethod(&selector, "on_btnReload_clicked"));
            }
            QTest::qWait(random.bounded(40));

            QStringList names;
            for (int i = 0; i < selector.itemCount(); ++i) names << selector.itemAt(i)->getName();
            QCOMPARE(comboTexts(selector), names);
            const QString page = visiblePage(selector);
            QVERIFY2(page == "info" || page == "progress" || page == "error", qPrintable(page));
            const QStringList lines = infoLines(selector);
            if (page == "info" && !lines.isEmpty())
                QCOMPARE(lines.value(1), lengthOf.value(combo->currentData(Qt::ToolTipRole).toString()));
        }

        while (selector.itemCount() > 0) child<QPushButton>(selector, "btnClose")->click();
        QVERIFY(waitUntilIdle(selector));
        QCOMPARE(visiblePage(selector), QString("info"));
        for (OpenedVideo* data : announced) {
            QVERIFY(lengthOf.contains(data->getPath()));
            QVERIFY(data->getSequenceData()->getMeta().length > 0);
        }
    }
};

QTEST_MAIN(VideoSelectorTest)
#include "videoselector_test.moc"
