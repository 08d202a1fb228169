#include "cvvideoplayer.h"

#include "video/InputFiles.h"
#include "ui_cvvideoplayer.h"

#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>

namespace {

// The most frames a step back decodes ahead of time; more would make the one slow step slower
// than the fast ones it buys are worth.
constexpr int MOST_FRAMES_BEHIND = 50;

}  // namespace

CvVideoPlayer::CvVideoPlayer(QWidget* parent) : QWidget(parent), ui(new Ui::CvVideoPlayer) {
    ui->setupUi(this);
    // A click on the picture gives it the keys, as in a media player.
    setFocusPolicy(Qt::ClickFocus);
}

CvVideoPlayer::~CvVideoPlayer() {
    delete ui;
    releaseCapture();
}

void CvVideoPlayer::releaseCapture() {
    stopPreparing();
    delete capture;
    capture = nullptr;
    nextFramePosition = -1;
    shownFrame = -1;
    containerFrames = 0;
    knownFrames = 0;
    fps = 0.0;
    openFileName.clear();
    cache.clear();
    cacheBytes = 0;
}

void CvVideoPlayer::openVideo(const QString& fileName) {
    releaseCapture();
    // OpenCV takes file names as bytes; QFile::encodeName gives the platform's own encoding of
    // the name (UTF-8 on Linux), which is what the C library's open expects.
    const std::string encodedName = QFile::encodeName(fileName).toStdString();
    capture = new cv::VideoCapture(tessaly::decoderNameOf(encodedName));
    try {
        if (!capture->isOpened()) CV_Error(cv::Error::StsObjectNotFound, "Cannot open video capture.");
        containerFrames = static_cast<int>(capture->get(cv::CAP_PROP_FRAME_COUNT));
        fps = capture->get(cv::CAP_PROP_FPS);
        openFileName = fileName;
        showFrame(0);
    } catch (...) {
        releaseCapture();
        throw;
    }
}

void CvVideoPlayer::setFrameCount(int count) { knownFrames = std::max(0, count); }

void CvVideoPlayer::setFrameCacheBytes(std::size_t bytes) {
    cacheLimit = bytes;
    trimCache();
}

bool CvVideoPlayer::showFrame(int frame) {
    if (!capture) return false;
    // A container that reports no length gives nothing to clamp against.
    const int target = std::max(0, containerFrames > 0 ? std::min(frame, containerFrames - 1) : frame);

    const auto cached = cache.find(target);
    if (cached != cache.end()) {
        present(target, cached->second, false);
        return true;
    }
    // The player's own decoder stays where it was: the next step reads on from there or seeks.
    if (showPrepared(target)) return true;
    const bool shortWayAhead = sequentialStepEnabled && nextFramePosition >= 0 && target >= nextFramePosition &&
                               target - nextFramePosition <= READ_ON_LIMIT;
    if (shortWayAhead && readOnTo(target)) return true;
    const bool shortWayBack = cacheLimit > 0 && shownFrame > target && shownFrame - target <= MOST_FRAMES_BEHIND;
    if (shortWayBack) {
        fillBehind(target);
        return true;
    }
    seekTo(target);
    displayNextFrame(target);
    return true;
}

// The frames between the decoder and the target are decoded anyway; grabbing them skips only
// the colour conversion of pictures nobody sees.
bool CvVideoPlayer::readOnTo(int target) {
    while (nextFramePosition < target) {
        if (!capture->grab()) {
            nextFramePosition = -1;
            return false;
        }
        ++nextFramePosition;
    }
    displayNextFrame(target);
    return true;
}

// A step back that misses: one seek to a stretch before the target, then every frame of the
// stretch decoded and kept, so that the next steps back find theirs in the cache.
void CvVideoPlayer::fillBehind(int target) {
    const int stretch = std::clamp(framesThatFit() / 2, 1, MOST_FRAMES_BEHIND);
    const int start = std::max(0, target - stretch + 1);
    seekTo(start);
    if (nextFramePosition != start) {
        // The capture could not be placed exactly: only the target itself can be trusted.
        seekTo(target);
        displayNextFrame(target);
        return;
    }
    QImage decoded;
    for (int frame = start; frame < target; ++frame) {
        if (!decodeNext(decoded)) {
            seekTo(target);
            displayNextFrame(target);
            return;
        }
        remember(frame, decoded);
    }
    displayNextFrame(target);
}

void CvVideoPlayer::seekTo(int target) {
    capture->set(cv::CAP_PROP_POS_FRAMES, target);
    // Some captures land before the wanted frame; decode forward to it.
    while (static_cast<int>(capture->get(cv::CAP_PROP_POS_FRAMES)) < target)
        if (!capture->grab()) break;
    // Only a capture known to stand on the target may take the shortcut next time.
    const bool onTarget = static_cast<int>(capture->get(cv::CAP_PROP_POS_FRAMES)) == target;
    nextFramePosition = onTarget ? target : -1;
}

bool CvVideoPlayer::decodeNext(QImage& decoded) {
    cv::Mat frame;
    decoded = capture && capture->read(frame) ? toImage(frame) : QImage();
    if (decoded.isNull()) {
        nextFramePosition = -1;
        return false;
    }
    if (nextFramePosition >= 0) ++nextFramePosition;
    return true;
}

void CvVideoPlayer::displayNextFrame(int target) {
    // Only a frame read where the decoder's place was known may be kept under its number.
    const bool placeKnown = nextFramePosition == target;
    QImage decoded;
    if (!decodeNext(decoded)) {
        image = QImage();
        shownFrame = -1;
        update();
        return;
    }
    present(target, decoded, placeKnown);
}

void CvVideoPlayer::present(int frame, const QImage& decoded, bool keep) {
    image = decoded;
    shownFrame = frame;
    if (keep) remember(frame, decoded);
    showImageScaled();
}

void CvVideoPlayer::remember(int frame, const QImage& decoded) {
    if (cacheLimit == 0 || decoded.isNull()) return;
    auto [where, added] = cache.emplace(frame, decoded);
    if (!added) return;
    cacheBytes += static_cast<std::size_t>(where->second.sizeInBytes());
    trimCache();
}

// Drops the frames farthest from the one shown: those are the least likely to be asked for next.
void CvVideoPlayer::trimCache() {
    while (cacheBytes > cacheLimit && !cache.empty()) {
        const int centre = std::max(shownFrame, 0);
        auto first = cache.begin();
        auto last = std::prev(cache.end());
        auto victim = std::abs(first->first - centre) >= std::abs(last->first - centre) ? first : last;
        cacheBytes -= static_cast<std::size_t>(victim->second.sizeInBytes());
        cache.erase(victim);
    }
}

int CvVideoPlayer::framesThatFit() const {
    qsizetype frameBytes = image.sizeInBytes();
    if (frameBytes <= 0 && capture)
        frameBytes = static_cast<qsizetype>(capture->get(cv::CAP_PROP_FRAME_WIDTH) *
                                             capture->get(cv::CAP_PROP_FRAME_HEIGHT) * 3.0);
    if (frameBytes <= 0) return 0;
    return static_cast<int>(std::min<std::size_t>(cacheLimit / static_cast<std::size_t>(frameBytes), 1 << 20));
}

QString CvVideoPlayer::formatTime(double seconds) {
    if (!(seconds >= 0.0) || !std::isfinite(seconds)) return QStringLiteral("--:--:--.---");
    const long long millis = std::llround(seconds * 1000.0);
    return QStringLiteral("%1:%2:%3.%4")
        .arg(millis / 3600000, 2, 10, QLatin1Char('0'))
        .arg((millis / 60000) % 60, 2, 10, QLatin1Char('0'))
        .arg((millis / 1000) % 60, 2, 10, QLatin1Char('0'))
        .arg(millis % 1000, 3, 10, QLatin1Char('0'));
}

QString CvVideoPlayer::positionText() const {
    if (shownFrame < 0) return QString();
    const double seconds = fps > 0.0 && std::isfinite(fps) ? shownFrame / fps : -1.0;
    return QStringLiteral("snímek %1 / %2 · %3").arg(shownFrame + 1).arg(frameCount()).arg(formatTime(seconds));
}

void CvVideoPlayer::showImageScaled() {
    ui->frame->setAlignment(Qt::AlignCenter);
    if (image.isNull()) {
        ui->frame->setPixmap(QPixmap());
        return;
    }
    // Scaled before it becomes a pixmap: only the small picture is copied, not the whole frame.
    // Inside the frame that marks the keys while it is drawn.
    const QSize room = ui->frame->contentsRect().size();
    ui->frame->setPixmap(QPixmap::fromImage(image.scaled(room.expandedTo(QSize(1, 1)), Qt::KeepAspectRatio,
                                                         Qt::FastTransformation)));
}

QImage CvVideoPlayer::toImage(const cv::Mat& mat) {
    if (mat.empty() || mat.depth() != CV_8U) return QImage();
    int conversion = 0;
    switch (mat.channels()) {
    case 1: conversion = cv::COLOR_GRAY2RGB; break;
    case 3: conversion = cv::COLOR_BGR2RGB; break;
    case 4: conversion = cv::COLOR_BGRA2RGB; break;
    default: return QImage();
    }
    // Converting straight into the image's own buffer makes the colour conversion and the
    // copy one pass over the frame; the image never shares the decoder's memory.
    QImage rgb(mat.cols, mat.rows, QImage::Format_RGB888);
    if (rgb.isNull()) return QImage();
    cv::Mat target(mat.rows, mat.cols, CV_8UC3, rgb.bits(), static_cast<size_t>(rgb.bytesPerLine()));
    cv::cvtColor(mat, target, conversion);
    return rgb;
}

void CvVideoPlayer::resizeEvent(QResizeEvent*) {
    showImageScaled();
}

// Only what the player's own row of buttons does stays here; every other key (zoom, Escape,
// the comparison views) goes on to the window.
void CvVideoPlayer::keyPressEvent(QKeyEvent* event) {
    const ReviewCommand command = reviewCommandFor(*event);
    if (!isPlayerCommand(command)) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    emit commandRequested(command);
}

// The release of a key the player acted on ends here, so that nothing acts on it a second time.
void CvVideoPlayer::keyReleaseEvent(QKeyEvent* event) {
    if (!isPlayerCommand(reviewCommandFor(*event))) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    event->accept();
}

void CvVideoPlayer::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    event->accept();
}

// A player with the keys says so: a frame in the highlight colour around its picture.
void CvVideoPlayer::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    showKeysFrame(true);
}

void CvVideoPlayer::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    showKeysFrame(false);
}

// A player that is a window of its own has nothing to tell apart from.
void CvVideoPlayer::showKeysFrame(bool shown) {
    shown = shown && !isWindow();
    const QColor colour = palette().color(QPalette::Highlight);
    ui->frame->setStyleSheet(shown ? QStringLiteral("background-color: rgb(0, 0, 0); border: %1px solid %2;")
                                         .arg(KEYS_FRAME_WIDTH)
                                         .arg(colour.name())
                                   : QStringLiteral("background-color: rgb(0, 0, 0);"));
    showImageScaled();
}

void CvVideoPlayer::stopPreparing() {
    if (preparer.joinable()) {
        preparingStopped = true;
        preparer.join();
    }
    preparingStopped = false;
    std::lock_guard<std::mutex> lock(preparedMutex);
    prepared.clear();
}

void CvVideoPlayer::prepareFrames(std::vector<int> frames) {
    stopPreparing();
    if (openFileName.isEmpty() || frames.empty()) return;
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    const std::string source = tessaly::decoderNameOf(QFile::encodeName(openFileName).toStdString());
    preparer = std::thread([this, source, frames = std::move(frames)] {
        cv::VideoCapture own(source);
        if (!own.isOpened()) return;
        cv::Mat decoded;
        int next = -1;
        std::size_t bytes = 0;
        for (const int frame : frames) {
            // Held in full, for the comparison view: a result of hundreds of segments keeps
            // the first ones that fit.
            if (preparingStopped || bytes > PREPARED_BYTES) return;
            // Close ahead: read on; otherwise seek, as the player does, and check the place.
            if (next < 0 || frame < next || frame - next > READ_ON_LIMIT) {
                own.set(cv::CAP_PROP_POS_FRAMES, frame);
                while (static_cast<int>(own.get(cv::CAP_PROP_POS_FRAMES)) < frame)
                    if (!own.grab()) break;
                next = static_cast<int>(own.get(cv::CAP_PROP_POS_FRAMES));
                if (next != frame) {
                    next = -1;
                    continue;
                }
            }
            while (next < frame && own.grab()) ++next;
            if (next != frame || !own.read(decoded)) {
                next = -1;
                continue;
            }
            ++next;
            const QImage picture = toImage(decoded);
            bytes += static_cast<std::size_t>(picture.sizeInBytes());
            std::lock_guard<std::mutex> lock(preparedMutex);
            prepared[frame] = picture;
        }
    });
}

int CvVideoPlayer::preparedFrames() const {
    std::lock_guard<std::mutex> lock(preparedMutex);
    return static_cast<int>(prepared.size());
}

void CvVideoPlayer::waitForPreparedFrames() {
    if (preparer.joinable()) preparer.join();
}

bool CvVideoPlayer::showPrepared(int frame) {
    QImage picture;
    {
        std::lock_guard<std::mutex> lock(preparedMutex);
        const auto found = prepared.find(frame);
        if (found == prepared.end()) return false;
        picture = found->second;
    }
    present(frame, picture, false);
    return true;
}
