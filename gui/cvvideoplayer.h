#pragma once

#include "reviewkeys.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <map>
#include <vector>
#include <thread>
#include <mutex>
#include <atomic>

#include <opencv2/core.hpp>

namespace cv {
class VideoCapture;
}

namespace Ui {
class CvVideoPlayer;
}

// Shows one frame of a video file at a time, scaled to the widget on black with its aspect
// ratio kept, with the frame number and its time beneath.
//
// Decoded frames around the cursor are kept in a bounded cache, so that stepping back and forth
// costs a decode only the first time; a step back that misses decodes a stretch of frames
// before the target in one go, and later steps back find them.
class CvVideoPlayer : public QWidget {
    Q_OBJECT

public:
    // The default bound of the frame cache.
    static constexpr std::size_t DEFAULT_CACHE_BYTES = std::size_t(300) << 20;
    // A target at most this far ahead of the decoder is read on to rather than sought: a seek
    // restarts at the preceding keyframe, which on long-GOP video is hundreds of frames back.
    static constexpr int READ_ON_LIMIT = 64;

    explicit CvVideoPlayer(QWidget* parent = nullptr);
    ~CvVideoPlayer() override;

    // Opens the file and shows its first frame. Raises cv::Exception (CV_StsObjectNotFound,
    // "Cannot open video capture.") when the file does not open; the player is then empty.
    void openVideo(const QString& fileName);
    // Shows the given frame, clamped to the last one; false when no video is open.
    bool showFrame(int frame);

    // The open file, empty when none.
    QString fileName() const { return openFileName; }
    // The number of the frame shown, -1 when none.
    int currentFrame() const { return shownFrame; }
    // The length the position line reports; the container's own count until set (an analysis
    // knows how many frames can really be read).
    void setFrameCount(int count);
    // "snímek 726 / 2297 · 00:00:29.000" for frame 725 of 2297: frames count from 1 on screen,
    // so the last one reads "2297 / 2297". Empty when nothing is shown.
    QString positionText() const;
    static QString formatTime(double seconds);
    // The frame rate the container reports, 0 when none is open.
    double frameRate() const { return fps; }
    // The length positionText() reports.
    int frameCount() const { return knownFrames > 0 ? knownFrames : containerFrames; }

    // The last displayed frame in RGB888 at its own size; null when none.
    const QImage& currentImage() const { return image; }

    // Stepping to a frame a little ahead of the shown one reads on without a seek. Off, every
    // frame that is not cached is reached by a seek (kept for measuring what the shortcut saves).
    void setSequentialStepEnabled(bool enabled) { sequentialStepEnabled = enabled; }
    // 0 turns the cache off.
    void setFrameCacheBytes(std::size_t bytes);
    std::size_t cachedBytes() const { return cacheBytes; }
    int cachedFrames() const { return static_cast<int>(cache.size()); }

    // Decodes these frames ahead of time on a thread of its own, with a decoder of its own, and
    // keeps them (the starts of matched segments, where the segment list jumps): a jump to one
    // then shows it at once instead of decoding from the keyframe before it. Replaces the
    // frames asked for before; opening another video drops them.
    void prepareFrames(std::vector<int> frames);
    static constexpr std::size_t PREPARED_BYTES = std::size_t{256} << 20;
    // How many of them are ready.
    int preparedFrames() const;
    // Blocks until the frames asked for are decoded (for measurements and tests).
    void waitForPreparedFrames();

signals:
    // A key of the player's own buttons pressed while it has the keys (`,` `.` Home End Space
    // ...): the owner moves the cursors, so the player only says what was asked.
    void commandRequested(ReviewCommand command);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

    // Reads the next frame and shows it as frame `target`.
    void displayNextFrame(int target);
    // The frame as an RGB888 image that owns its pixels; a null image for a frame that is not
    // 8-bit grey, BGR or BGRA.
    static QImage toImage(const cv::Mat& mat);

public:
    // The width of the frame drawn around the picture while the player has the keys.
    static constexpr int KEYS_FRAME_WIDTH = 3;

private:
    void showKeysFrame(bool shown);
    void showImageScaled();
    void releaseCapture();
    void seekTo(int target);
    bool readOnTo(int target);
    void fillBehind(int target);
    bool decodeNext(QImage& decoded);
    void remember(int frame, const QImage& decoded);
    void trimCache();
    void present(int frame, const QImage& decoded, bool keep);
    int framesThatFit() const;

    Ui::CvVideoPlayer* ui;
    QImage image;
    cv::VideoCapture* capture = nullptr;
    QString openFileName;
    // Index of the frame the next read returns, or -1 when unknown.
    int nextFramePosition = -1;
    int shownFrame = -1;
    int containerFrames = 0;
    int knownFrames = 0;
    double fps = 0.0;
    bool sequentialStepEnabled = true;

    std::map<int, QImage> cache;
    std::size_t cacheBytes = 0;
    std::size_t cacheLimit = DEFAULT_CACHE_BYTES;

    void stopPreparing();
    bool showPrepared(int frame);
    std::thread preparer;
    std::atomic<bool> preparingStopped{false};
    mutable std::mutex preparedMutex;
    std::map<int, QImage> prepared;  // guarded by preparedMutex
};
