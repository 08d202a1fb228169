#include "cvvideoplayer.h"

#include "TestSupport.h"
#include "TestVideos.h"

#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QtTest>

#include <cmath>
#include <fstream>
#include <memory>

#include <opencv2/imgproc.hpp>

namespace {

// The frame number coded into the picture the player last decoded.
int shownFrameNumber(const CvVideoPlayer& player) {
    const QImage& image = player.currentImage();
    if (image.isNull() || image.format() != QImage::Format_RGB888) return -1;
    const cv::Mat rgb(image.height(), image.width(), CV_8UC3, const_cast<uchar*>(image.constBits()),
                      static_cast<size_t>(image.bytesPerLine()));
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return tessaly::test::decodeFrameNumber(bgr);
}

bool isBlack(QRgb pixel) {
    return qRed(pixel) == 0 && qGreen(pixel) == 0 && qBlue(pixel) == 0;
}

// Exposes the frame conversion, which the player keeps to itself.
class ConvertingPlayer : public CvVideoPlayer {
public:
    using CvVideoPlayer::toImage;
};

}  // namespace

class CvVideoPlayerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void formHasItsNamesAndBlackLabel();
    void withoutVideoShowsNothing();
    void unopenableFileRaisesAndLeavesPlayerEmpty_data();
    void unopenableFileRaisesAndLeavesPlayerEmpty();
    void openShowsFirstFrame();
    void showsRequestedFramesInAnyOrder_data();
    void showsRequestedFramesInAnyOrder();
    void stepsBackAreServedFromKeptFrames();
    void positionTextGivesFrameAndTime_data();
    void positionTextGivesFrameAndTime();
    void formatTime_data();
    void formatTime();
    void clampsBeyondTheEndToTheLastFrame();
    void openingAnotherFileReplacesTheVideo();
    void greyVideoIsShownInGrey();
    void scalesOnBlackKeepingAspectRatio();
    void resizeRescalesTheShownFrame();
    void resizeWithoutVideoStaysBlack();
    void toImageConvertsToRgbAndOwnsItsPixels();
    void toImageRejectsUnsupportedFrames();

private:
    std::unique_ptr<tessaly::test::TempDir> dir;
    QString video250;
    QString videoGrey;
    QString videoShort;
};

void CvVideoPlayerTest::initTestCase() {
    // A file no video back end opens is finally offered to OpenCV's camera back end, which
    // probes USB through libgphoto2: slow, and leaking inside that library. This test opens
    // only files; the back end order is fixed by the first capture or writer.
    qputenv("OPENCV_VIDEOIO_PRIORITY_GPHOTO2", "0");
    dir = std::make_unique<tessaly::test::TempDir>();
    tessaly::test::TestVideo colour;
    colour.frames = 250;
    colour.width = 160;
    colour.height = 120;
    video250 = QString::fromStdString(dir->file("frames250.avi"));
    tessaly::test::writeTestVideo(video250.toStdString(), colour);

    tessaly::test::TestVideo grey;
    grey.frames = 30;
    grey.grey = true;
    videoGrey = QString::fromStdString(dir->file("grey.avi"));
    tessaly::test::writeTestVideo(videoGrey.toStdString(), grey);

    tessaly::test::TestVideo shortVideo;
    shortVideo.frames = 40;
    shortVideo.width = 80;
    shortVideo.height = 60;
    // A path with a space and Czech letters, as users' folders have them.
    videoShort = QString::fromStdString(dir->file("krátké video.avi"));
    tessaly::test::writeTestVideo(videoShort.toStdString(), shortVideo);
}

void CvVideoPlayerTest::formHasItsNamesAndBlackLabel() {
    CvVideoPlayer player;
    QCOMPARE(player.objectName(), QString("CvVideoPlayer"));
    QCOMPARE(player.size(), QSize(400, 300));
    QCOMPARE(player.windowTitle(), QString("Form"));
    auto* label = player.findChild<QLabel*>("frame");
    QVERIFY(label);
    QCOMPARE(label->styleSheet(), QString("background-color: rgb(0, 0, 0);"));
    QVERIFY(label->text().isEmpty());
    auto* grid = player.findChild<QGridLayout*>("gridLayout");
    QVERIFY(grid);
    QCOMPARE(grid->spacing(), 0);
    QCOMPARE(grid->contentsMargins(), QMargins(0, 0, 0, 0));
}

void CvVideoPlayerTest::withoutVideoShowsNothing() {
    CvVideoPlayer player;
    QVERIFY(!player.showFrame(0));
    QVERIFY(!player.showFrame(10));
    QVERIFY(player.currentImage().isNull());
}

void CvVideoPlayerTest::unopenableFileRaisesAndLeavesPlayerEmpty_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing file") << "missing";
    QTest::newRow("text file") << "text";
    QTest::newRow("empty file") << "empty";
}

void CvVideoPlayerTest::unopenableFileRaisesAndLeavesPlayerEmpty() {
    QFETCH(QString, kind);
    const std::string path = dir->file(kind.toStdString() + ".avi");
    if (kind == "text") std::ofstream(path) << "this is not a video\n";
    if (kind == "empty") std::ofstream{path};

    CvVideoPlayer player;
    player.openVideo(video250);
    QVERIFY(player.showFrame(5));
    try {
        player.openVideo(QString::fromStdString(path));
        QFAIL("expected cv::Exception");
    } catch (const cv::Exception& e) {
        QCOMPARE(e.code, static_cast<int>(cv::Error::StsObjectNotFound));
        QCOMPARE(QString::fromStdString(e.err), QString("Cannot open video capture."));
    }
    QVERIFY(!player.showFrame(0));
    // A good file opens again afterwards.
    player.openVideo(video250);
    QCOMPARE(shownFrameNumber(player), 0);
}

void CvVideoPlayerTest::openShowsFirstFrame() {
    CvVideoPlayer player;
    player.openVideo(video250);
    QCOMPARE(player.currentImage().size(), QSize(160, 120));
    QCOMPARE(player.currentImage().format(), QImage::Format_RGB888);
    QCOMPARE(shownFrameNumber(player), 0);
}

void CvVideoPlayerTest::showsRequestedFramesInAnyOrder_data() {
    QTest::addColumn<bool>("sequentialStep");
    QTest::addColumn<qlonglong>("cacheBytes");
    QTest::addColumn<bool>("prepared");
    const qlonglong frameBytes = 160 * 120 * 3;
    QTest::newRow("reading on, frames kept") << true << qlonglong(CvVideoPlayer::DEFAULT_CACHE_BYTES) << false;
    QTest::newRow("reading on, nothing kept") << true << qlonglong(0) << false;
    QTest::newRow("reading on, three frames kept") << true << 3 * frameBytes << false;
    QTest::newRow("seeking every time") << false << qlonglong(0) << false;
    QTest::newRow("seeking, frames kept") << false << qlonglong(CvVideoPlayer::DEFAULT_CACHE_BYTES) << false;
    // The jumps' targets decoded ahead of time: the steps around them read on as before.
    QTest::newRow("jump targets prepared") << true << qlonglong(CvVideoPlayer::DEFAULT_CACHE_BYTES) << true;
    QTest::newRow("jump targets prepared, nothing kept") << true << qlonglong(0) << true;
}

void CvVideoPlayerTest::showsRequestedFramesInAnyOrder() {
    QFETCH(bool, sequentialStep);
    QFETCH(qlonglong, cacheBytes);
    QFETCH(bool, prepared);
    CvVideoPlayer player;
    player.setSequentialStepEnabled(sequentialStep);
    player.setFrameCacheBytes(static_cast<std::size_t>(cacheBytes));
    player.openVideo(video250);
    if (prepared) {
        // Out of order, repeated, and one past the end, which is left out.
        player.prepareFrames({120, 100, 50, 248, 100, 30, 0, 60, 400});
        player.waitForPreparedFrames();
        QCOMPARE(player.preparedFrames(), 7);
    }
    // Single steps, short and long jumps both ways, repeats, steps back over what a jump
    // skipped, the end and back to the start.
    const int requests[] = {1,  2,  3,  4,  100, 101, 102, 50, 49, 50,  51,  51,  52, 60, 59,
                            58, 53, 54, 120, 70, 71, 69, 248, 249, 0, 1, 30, 31, 29, 28};
    for (int frame : requests) {
        QVERIFY(player.showFrame(frame));
        QCOMPARE(shownFrameNumber(player), frame);
        QCOMPARE(player.currentFrame(), frame);
        QVERIFY(player.cachedBytes() <= static_cast<std::size_t>(cacheBytes));
    }
}

// Steps back from a frame reached by a jump decode a stretch before it once; the frames of the
// stretch are then kept, within the bound, and shown from memory.
void CvVideoPlayerTest::stepsBackAreServedFromKeptFrames() {
    CvVideoPlayer player;
    player.openVideo(video250);
    QVERIFY(player.showFrame(200));
    QVERIFY(player.showFrame(199));
    // Frame 0 from the opening, 200 from the jump and a stretch up to 199.
    const int kept = player.cachedFrames();
    QVERIFY2(kept > 10, qPrintable(QString::number(kept)));
    const int stretchStart = 200 - (kept - 2);
    for (int frame = 198; frame >= stretchStart; --frame) {
        QVERIFY(player.showFrame(frame));
        QCOMPARE(shownFrameNumber(player), frame);
        QCOMPARE(player.cachedFrames(), kept);  // nothing new decoded
    }

    // A bound of five frames holds five frames at most, the ones nearest the cursor.
    const std::size_t frameBytes = 160 * 120 * 3;
    player.setFrameCacheBytes(5 * frameBytes);
    QVERIFY(player.cachedFrames() <= 5);
    for (int frame = 10; frame < 40; ++frame) QVERIFY(player.showFrame(frame));
    QCOMPARE(player.cachedFrames(), 5);
    for (int frame = 39; frame >= 35; --frame) {
        QVERIFY(player.showFrame(frame));
        QCOMPARE(shownFrameNumber(player), frame);
        QCOMPARE(player.cachedFrames(), 5);
    }
}

void CvVideoPlayerTest::positionTextGivesFrameAndTime_data() {
    QTest::addColumn<int>("frame");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");
    // Counted from 1 against the total, so the first frame never reads as "0 of N" and the last
    // reads "N / N"; the time stays the frame's own (frame 0 at zero).
    QTest::newRow("first frame") << 0 << 0 << QString::fromUtf8("snímek 1 / 250 · 00:00:00.000");
    QTest::newRow("a second in") << 25 << 0 << QString::fromUtf8("snímek 26 / 250 · 00:00:01.000");
    QTest::newRow("last frame") << 249 << 0 << QString::fromUtf8("snímek 250 / 250 · 00:00:09.960");
    QTest::newRow("analysed length") << 239 << 240 << QString::fromUtf8("snímek 240 / 240 · 00:00:09.560");
}

void CvVideoPlayerTest::positionTextGivesFrameAndTime() {
    QFETCH(int, frame);
    QFETCH(int, count);
    QFETCH(QString, text);
    CvVideoPlayer player;
    QCOMPARE(player.positionText(), QString());
    player.openVideo(video250);
    if (count > 0) player.setFrameCount(count);
    QVERIFY(player.showFrame(frame));
    QCOMPARE(player.positionText(), text);
}

void CvVideoPlayerTest::formatTime_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << "00:00:00.000";
    QTest::newRow("frame 725 at 25 fps") << 29.0 << "00:00:29.000";
    QTest::newRow("rounds to the millisecond") << 1.0 / 30.0 << "00:00:00.033";
    QTest::newRow("an hour and more") << 3723.5 << "01:02:03.500";
    QTest::newRow("no frame rate") << -1.0 << "--:--:--.---";
    QTest::newRow("nan") << std::nan("") << "--:--:--.---";
}

void CvVideoPlayerTest::formatTime() {
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(CvVideoPlayer::formatTime(seconds), text);
}

void CvVideoPlayerTest::clampsBeyondTheEndToTheLastFrame() {
    CvVideoPlayer player;
    player.openVideo(video250);
    QVERIFY(player.showFrame(10000));
    QCOMPARE(shownFrameNumber(player), 249);
    QVERIFY(player.showFrame(250));
    QCOMPARE(shownFrameNumber(player), 249);
    // Stepping on from the last frame keeps showing it.
    QVERIFY(player.showFrame(248));
    QVERIFY(player.showFrame(249));
    QVERIFY(player.showFrame(250));
    QCOMPARE(shownFrameNumber(player), 249);
}

void CvVideoPlayerTest::openingAnotherFileReplacesTheVideo() {
    {
        // Frames prepared for one video are never shown for another.
        CvVideoPlayer player;
        player.openVideo(video250);
        player.prepareFrames({10, 20});
        player.openVideo(videoShort);
        QCOMPARE(player.preparedFrames(), 0);
        QVERIFY(player.showFrame(20));
        QCOMPARE(player.currentImage().size(), QSize(80, 60));
    }
    CvVideoPlayer player;
    player.openVideo(video250);
    QVERIFY(player.showFrame(120));
    player.openVideo(videoShort);
    QCOMPARE(player.currentImage().size(), QSize(80, 60));
    QCOMPARE(shownFrameNumber(player), 0);
    QVERIFY(player.showFrame(121));
    QCOMPARE(shownFrameNumber(player), 39);
}

void CvVideoPlayerTest::greyVideoIsShownInGrey() {
    CvVideoPlayer player;
    player.openVideo(videoGrey);
    QVERIFY(player.showFrame(7));
    QCOMPARE(shownFrameNumber(player), 7);
    const QImage& image = player.currentImage();
    int levels[256] = {};
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            QVERIFY2(qRed(p) == qGreen(p) && qGreen(p) == qBlue(p),
                     qPrintable(QString("pixel %1,%2 is not grey").arg(x).arg(y)));
            levels[qRed(p)] = 1;
        }
    // A real picture, not a flat fill.
    int distinct = 0;
    for (int used : levels) distinct += used;
    QVERIFY(distinct > 10);
}

void CvVideoPlayerTest::scalesOnBlackKeepingAspectRatio() {
    CvVideoPlayer player;
    player.resize(400, 150);  // a 160 x 120 video fits as 200 x 150, with bars left and right
    player.show();
    QVERIFY(QTest::qWaitForWindowExposed(&player));
    player.openVideo(video250);
    const QPixmap pixmap = player.findChild<QLabel*>("frame")->pixmap(Qt::ReturnByValue);
    QCOMPARE(pixmap.size(), QSize(200, 150));

    const QImage shot = player.grab().toImage();
    for (int y = 0; y < 150; y += 5) {
        for (int x : {0, 50, 99, 300, 350, 399}) QVERIFY2(isBlack(shot.pixel(x, y)), qPrintable(QString("%1,%2").arg(x).arg(y)));
    }
    // Nearest-neighbour scaling by 1.25 copies pixels: each shown one is a frame pixel from
    // around the matching place, never a blend.
    const QImage& frame = player.currentImage();
    for (int y = 0; y < 150; y += 7)
        for (int x = 100; x < 300; x += 9) {
            const QRgb shown = shot.pixel(x, y) | 0xff000000u;
            const int sx = (x - 100) * 160 / 200, sy = y * 120 / 150;
            bool found = false;
            for (int dy = -1; dy <= 1 && !found; ++dy)
                for (int dx = -1; dx <= 1 && !found; ++dx)
                    found = frame.valid(sx + dx, sy + dy) && frame.pixel(sx + dx, sy + dy) == shown;
            QVERIFY2(found, qPrintable(QString("shown pixel %1,%2 is no frame pixel").arg(x).arg(y)));
        }
}

void CvVideoPlayerTest::resizeRescalesTheShownFrame() {
    CvVideoPlayer player;
    player.resize(400, 300);
    player.show();
    QVERIFY(QTest::qWaitForWindowExposed(&player));
    player.openVideo(video250);
    QVERIFY(player.showFrame(60));
    player.resize(200, 400);
    QCOMPARE(player.findChild<QLabel*>("frame")->pixmap(Qt::ReturnByValue).size(), QSize(200, 150));
    QCOMPARE(shownFrameNumber(player), 60);
}

void CvVideoPlayerTest::resizeWithoutVideoStaysBlack() {
    CvVideoPlayer player;
    player.resize(300, 200);
    player.show();
    QVERIFY(QTest::qWaitForWindowExposed(&player));
    player.resize(500, 260);
    QTest::qWait(10);
    const QImage shot = player.grab().toImage();
    QCOMPARE(shot.size(), QSize(500, 260));
    for (int y = 0; y < shot.height(); y += 4)
        for (int x = 0; x < shot.width(); x += 4) QVERIFY(isBlack(shot.pixel(x, y)));
}

void CvVideoPlayerTest::toImageConvertsToRgbAndOwnsItsPixels() {
    cv::Mat bgr(2, 3, CV_8UC3, cv::Scalar(255, 0, 0));  // blue
    bgr.at<cv::Vec3b>(1, 2) = cv::Vec3b(0, 0, 200);     // red
    QImage image = ConvertingPlayer::toImage(bgr);
    QCOMPARE(image.format(), QImage::Format_RGB888);
    QCOMPARE(image.size(), QSize(3, 2));
    QCOMPARE(image.pixel(0, 0), qRgb(0, 0, 255));
    QCOMPARE(image.pixel(2, 1), qRgb(200, 0, 0));
    bgr.setTo(cv::Scalar(7, 7, 7));
    QCOMPARE(image.pixel(0, 0), qRgb(0, 0, 255));

    cv::Mat grey(4, 5, CV_8UC1, cv::Scalar(90));
    image = ConvertingPlayer::toImage(grey);
    QCOMPARE(image.size(), QSize(5, 4));
    QCOMPARE(image.pixel(4, 3), qRgb(90, 90, 90));

    // A region of a larger frame: rows that are not stored back to back.
    cv::Mat wide(4, 8, CV_8UC3, cv::Scalar(0, 255, 0));
    cv::Mat part = wide(cv::Rect(1, 1, 3, 3));
    image = ConvertingPlayer::toImage(part);
    QCOMPARE(image.size(), QSize(3, 3));
    QCOMPARE(image.pixel(2, 2), qRgb(0, 255, 0));
}

void CvVideoPlayerTest::toImageRejectsUnsupportedFrames() {
    cv::Mat empty;
    QVERIFY(ConvertingPlayer::toImage(empty).isNull());
    cv::Mat twoChannels(4, 4, CV_8UC2, cv::Scalar(1, 2));
    QVERIFY(ConvertingPlayer::toImage(twoChannels).isNull());
    cv::Mat deep(4, 4, CV_16UC3, cv::Scalar(1, 2, 3));
    QVERIFY(ConvertingPlayer::toImage(deep).isNull());
    cv::Mat bgra(2, 2, CV_8UC4, cv::Scalar(10, 20, 30, 255));
    QCOMPARE(ConvertingPlayer::toImage(bgra).pixel(1, 1), qRgb(30, 20, 10));
}

QTEST_MAIN(CvVideoPlayerTest)
#include "cvvideoplayer_test.moc"
