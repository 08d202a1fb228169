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
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <cmath>
#include <cstdlib>
#include <memory>

using tessaly::test::TempDir;

namespace {

// Whether a JSON report has a segment within 0.1 of `speed` (1 for a copy at its own speed).
bool hasSegmentAt(const std::string& json, double speed) {
    for (const QJsonValue& segment : QJsonDocument::fromJson(QByteArray::fromStdString(json))["segments"].toArray())
        if (std::abs(segment["speed"].toDouble() - speed) < 0.1) return true;
    return false;
}

}  // namespace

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
    // A part played 1.5 times as fast, so that the robust segment has a speed other than 1 (the
    // scenes change three times as fast as SceneFootage's, as filmed footage does).
    const double pace = 3.0;
    tessaly::test::writeSpedClip(dir->file("sped-ref.avi"), 25.0, size, {{1, 0, 8, pace}, {2, 0, 8, pace}});
    tessaly::test::writeSpedClip(dir->file("sped-query.avi"), 25.0, size,
                                 {{20, 0, 2, pace}, {1, pace, 4, 1.5 * pace}, {21, 0, 2, pace}});
    // The reference at a variable frame rate (5 fps for its first 4.5 s, 25 after), whose report
    // times come from the robust analysis's presentation times.
    if (std::system("command -v ffmpeg >/dev/null 2>&1") == 0) {
        const std::string command = "cd '" + dir->path() +
                                    "' && ffmpeg -nostdin -hide_banner -loglevel error -y -i clip-ref.avi -vf "
                                    "\"select='if(lt(t,4.5),not(mod(n,5)),1)'\" -fps_mode vfr -c:v libx264 "
                                    "-preset veryfast vfr-query.mkv";
        QCOMPARE(std::system(command.c_str()), 0);
    }
}

void FrontEndParityTest::savedResultReadsAsTheCommandLines_data() {
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("methodIndex");
    QTest::addColumn<QString>("method");
    // The speed of one of the command's segments, so that the row shows what it is for; 0: none.
    QTest::addColumn<double>("speed");
    QTest::newRow("scenes, classic") << "scenes-ref.avi" << "scenes-query.avi" << 0 << "classic" << 0.0;
    QTest::newRow("footage, classic") << "clip-ref.avi" << "clip-query.avi" << 0 << "classic" << 0.0;
    QTest::newRow("footage, robust") << "clip-ref.avi" << "clip-query.avi" << 1 << "robust" << 1.0;
    QTest::newRow("footage played faster, robust") << "sped-ref.avi" << "sped-query.avi" << 1 << "robust" << 1.5;
    QTest::newRow("variable frame rate, robust") << "clip-ref.avi" << "vfr-query.mkv" << 1 << "robust" << 1.0;
}

void FrontEndParityTest::savedResultReadsAsTheCommandLines() {
    QFETCH(QString, reference);
    QFETCH(QString, query);
    QFETCH(int, methodIndex);
    QFETCH(QString, method);
    QFETCH(double, speed);
    const std::string ref = dir->file(reference.toStdString());
    const std::string queryPath = dir->file(query.toStdString());
    if (!QFile::exists(QString::fromStdString(queryPath))) QSKIP("ffmpeg is not installed");

    MainWindow w;
    w.findChild<QComboBox*>("comboMethod")->setCurrentIndex(methodIndex);
    w.findChild<VideoSelector*>("selectorRef")->importFile(QString::fromStdString(ref));
    w.findChild<VideoSelector*>("selectorQry")->importFile(QString::fromStdString(queryPath));

    for (const char* format : {"json", "csv"}) {
        const tessaly::test::CliRun cli = tessaly::test::runCli(
            {"compare", ref, queryPath, "--method", method.toStdString(), "--format", format, "--items", "--quiet"}, *dir);
        QCOMPARE(cli.code, 0);
        QVERIFY(!cli.out.empty());
        if (speed > 0.0 && format == std::string("json")) QVERIFY2(hasSegmentAt(cli.out, speed), cli.out.c_str());
        const QString saved = QString::fromStdString(dir->file(std::string("saved.") + format));
        // The window compares on its own time; the result it can save, once it has one, is the
        // command's. Compared once: a result that differs fails at once instead of being saved
        // again and again until the time runs out.
        QTRY_VERIFY_WITH_TIMEOUT(w.session()->exportResult(saved), 120000);
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), QString::fromStdString(cli.out));
    }
}

QTEST_MAIN(FrontEndParityTest)
#include "front_end_parity_test.moc"
