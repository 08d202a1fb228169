#include "cvvideoplayer.h"
#include "ui_cvvideoplayer.h"

#include <QFile>
#include <QPixmap>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

CvVideoPlayer::CvVideoPlayer(QWidget* parent) : QWidget(parent), ui(new Ui::CvVideoPlayer) {
    ui->setupUi(this);
}

CvVideoPlayer::~CvVideoPlayer() {
    delete ui;
    releaseCapture();
}

void CvVideoPlayer::releaseCapture() {
    delete capture;
    capture = nullptr;
    nextFramePosition = -1;
}

void CvVideoPlayer::openVideo(const QString& fileName) {
    releaseCapture();
    // OpenCV takes file names as bytes; QFile::encodeName gives the platform's own encoding of
    // the name (UTF-8 on Linux), which is what the C library's open expects.
    const std::string encodedName = QFile::encodeName(fileName).toStdString();
    capture = new cv::VideoCapture(encodedName);
    try {
        if (!capture->isOpened()) CV_Error(cv::Error::StsObjectNotFound, "Cannot open video capture.");
        showFrame(0);
    } catch (...) {
        releaseCapture();
        throw;
    }
}

bool CvVideoPlayer::showFrame(int frame) {
    if (!capture) return false;
    const int count = static_cast<int>(capture->get(cv::CAP_PROP_FRAME_COUNT));
    // A container that reports no length gives nothing to clamp against.
    const int target = count > 0 ? std::min(frame, count - 1) : frame;

    // The frame right after the shown one is simply the next one decoded: a seek would restart
    // decoding at the preceding keyframe, which on long-GOP video costs hundreds of frames.
    const bool nextInLine = sequentialStepEnabled && nextFramePosition >= 0 && target == nextFramePosition;
    if (!nextInLine) {
        capture->set(cv::CAP_PROP_POS_FRAMES, target);
        // Some captures land before the wanted frame; decode forward to it.
        while (static_cast<int>(capture->get(cv::CAP_PROP_POS_FRAMES)) < target)
            if (!capture->grab()) break;
        // Only a capture known to stand on the target may take the shortcut next time.
        const bool onTarget = static_cast<int>(capture->get(cv::CAP_PROP_POS_FRAMES)) == target;
        nextFramePosition = onTarget ? target : -1;
    }
    displayNextFrame();
    return true;
}

void CvVideoPlayer::displayNextFrame() {
    cv::Mat frame;
    if (capture && capture->read(frame)) image = toImage(frame);
    else image = QImage();

    if (image.isNull()) {
        nextFramePosition = -1;
        update();
        return;
    }
    if (nextFramePosition >= 0) ++nextFramePosition;
    showImageScaled();
}

void CvVideoPlayer::showImageScaled() {
    ui->frame->setAlignment(Qt::AlignCenter);
    if (image.isNull()) {
        ui->frame->setPixmap(QPixmap());
        return;
    }
    ui->frame->setPixmap(QPixmap::fromImage(image).scaled(ui->frame->width(), ui->frame->height(),
                                                          Qt::KeepAspectRatio, Qt::FastTransformation));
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
