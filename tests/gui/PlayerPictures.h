#pragma once

#include "cvvideoplayer.h"

#include "TestVideos.h"

#include <QImage>
#include <QRect>
#include <QSize>

#include <opencv2/imgproc.hpp>

// The frame number that the test video printed into the picture a player shows, read from the
// player's pixels: the scaled frame sits centred on black with its aspect ratio kept.
inline int shownFrame(CvVideoPlayer* videoPlayer, QSize source = QSize(160, 120)) {
    const QImage shot = videoPlayer->grab().toImage().convertToFormat(QImage::Format_RGB888);
    const QSize content = source.scaled(shot.size(), Qt::KeepAspectRatio);
    const QRect area(QPoint((shot.width() - content.width()) / 2, (shot.height() - content.height()) / 2), content);
    const cv::Mat rgb(shot.height(), shot.width(), CV_8UC3, const_cast<uchar*>(shot.constBits()),
                      static_cast<size_t>(shot.bytesPerLine()));
    cv::Mat bgr, original;
    cv::cvtColor(rgb(cv::Rect(area.x(), area.y(), area.width(), area.height())), bgr, cv::COLOR_RGB2BGR);
    cv::resize(bgr, original, cv::Size(source.width(), source.height()), 0, 0, cv::INTER_AREA);
    return tessaly::test::decodeFrameNumber(original);
}
