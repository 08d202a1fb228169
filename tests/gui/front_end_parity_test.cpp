// The window and the command line analyse a video the same way: the window's saved result of
// two videos is byte for byte what `tessaly-cli compare --format json|csv --items` prints for
// them, with either method. Only the window's public export is used, so that the test holds
// however the window is built inside.

#include "CliRunner.h"
#include "SceneFootage.h"
#include "TestSupport.h"
#include "TestVideos.h"
#include "mainwindow.h"
#include "videoselector.h"

#include <QComboBox>
#include <QFile>
#include <QtTest>

#include <memory>

using tessaly::test::TempDir;

class FrontEndParityTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void savedResultReadsAsTheCommandLines_data();
    void savedResultReadsAsTheCommandLines();

private:
    std::unique_ptr<TempDir> dir;
};

void FrontEndParityTest::initTestCase() {
    dir = std::make_unique<TempDir>();
    tessaly::test::TestVideo video;
    video.scenes = tessaly::test::sceneRuns({{1, 100}, {2, 150}, {3, 101}});
    video.frames = static_cast<int>(video.scenes.size());
    tessaly::test::writeTestVideo(dir->file("scenes-ref.avi"), video);
    video.scenes = tessaly::test::sceneRuns({{7, 60}, {2, 150}, {8, 33}});
    video.frames = static_cast<int>(video.scenes.size());
    tessaly::test::writeTestVideo(dir->file("scenes-query.avi"), video);
    // Footage the robust method finds through a change of frame rate; small, for the sanitizers.
    const cv::Size size(96, 72);
    tessaly::test::writeClip(dir->file("clip-ref.avi"), 25.0, size, {{1, 0, 4}, {2, 0, 5}});
    tessaly::test::writeClip(dir->file("clip-query.avi"), 30.0, size, {{20, 0, 2}, {2, 0.5, 4}});
}

void FrontEndParityTest::savedResultReadsAsTheCommandLines_data() {
    QTest::addColumn<QString>("pair");
    QTest::addColumn<int>("methodIndex");
    QTest::addColumn<QString>("method");
    QTest::newRow("scenes, classic") << "scenes" << 0 << "classic";
    QTest::newRow("footage, classic") << "clip" << 0 << "classic";
    QTest::newRow("footage, robust") << "clip" << 1 << "robust";
}

void FrontEndParityTest::savedResultReadsAsTheCommandLines() {
    QFETCH(QString, pair);
    QFETCH(int, methodIndex);
    QFETCH(QString, method);
    const std::string ref = dir->file(pair.toStdString() + "-ref.avi");
    const std::string query = dir->file(pair.toStdString() + "-query.avi");

    MainWindow w;
    w.findChild<QComboBox*>("comboMethod")->setCurrentIndex(methodIndex);
    w.findChild<VideoSelector*>("selectorRef")->importFile(QString::fromStdString(ref));
    w.findChild<VideoSelector*>("selectorQry")->importFile(QString::fromStdString(query));

    for (const char* format : {"json", "csv"}) {
        const tessaly::test::CliRun cli = tessaly::test::runCli(
            {"compare", ref, query, "--method", method.toStdString(), "--format", format, "--items", "--quiet"}, *dir);
        QCOMPARE(cli.code, 0);
        QVERIFY(!cli.out.empty());
        const QString saved = QString::fromStdString(dir->file(std::string("saved.") + format));
        // The window compares on its own time; its result, once shown, is the command's.
        const auto savedText = [&] {
            QFile::remove(saved);
            if (!w.session()->exportResult(saved)) return std::string();
            QFile file(saved);
            return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
        };
        QTRY_COMPARE_WITH_TIMEOUT(savedText(), cli.out, 120000);
    }
}

QTEST_MAIN(FrontEndParityTest)
#include "front_end_parity_test.moc"
