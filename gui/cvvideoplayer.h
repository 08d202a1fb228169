#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <opencv2/core.hpp>

namespace cv {
class VideoCapture;
}

namespace Ui {
class CvVideoPlayer;
}

// Shows one frame of a video file at a time, scaled to the widget on black with its aspect
// ratio kept.
class CvVideoPlayer : public QWidget {
    Q_OBJECT

public:
    explicit CvVideoPlayer(QWidget* parent = nullptr);
    ~CvVideoPlayer() override;

    // Opens the file and shows its first frame. Raises cv::Exception (CV_StsObjectNotFound,
    // "Cannot open video capture.") when the file does not open; the player is then empty.
    void openVideo(const QString& fileName);
    // Shows the given frame, clamped to the last one; false when no video is open.
    bool showFrame(int frame);

    // The last displayed frame in RGB888 at its own size; null when none.
    const QImage& currentImage() const { return image; }

    // Stepping to the frame right after the shown one reads it on without a seek. Off, every
    // frame is reached by a seek (kept for measuring what the shortcut saves).
    void setSequentialStepEnabled(bool enabled) { sequentialStepEnabled = enabled; }

protected:
    void resizeEvent(QResizeEvent* event) override;

    void displayNextFrame();
    // The frame as an RGB888 image that owns its pixels; a null image for a frame that is not
    // 8-bit grey, BGR or BGRA.
    static QImage toImage(const cv::Mat& mat);

private:
    void showImageScaled();
    void releaseCapture();

    Ui::CvVideoPlayer* ui;
    QImage image;
    cv::VideoCapture* capture = nullptr;
    // Index of the frame the next read returns, or -1 when unknown.
    int nextFramePosition = -1;
    bool sequentialStepEnabled = true;
};
