#pragma once

#include "CursorModel.h"
#include "ReviewCommand.h"

#include <QObject>

class QTimer;

// The videos shown alone, before any result: the frame each side's display shows, and the
// playback of one side by a timer at its frame rate. The display says what it found when it
// opened a video (its frames and rate), so a step never asks it for a frame it does not have.
class AlonePlayback : public QObject {
    Q_OBJECT
public:
    using Side = CursorModel::Side;

    explicit AlonePlayback(QObject* parent = nullptr);

    // The display opened a side's video, with these frames and this rate; it shows the first.
    void show(Side side, int frameCount, double fps);
    // The display could not open the side's video: there is nothing to browse there.
    void clear(Side side);
    bool isShown(Side side) const { return sides[side].shown; }
    int frame(Side side) const { return sides[side].frame; }

    // A step or a jump; without items, an item's ends are the video's ends. Other commands and
    // a side with nothing shown do nothing.
    void browse(Side side, ReviewCommand command);
    // Frame `frame` of a side, held inside its video.
    void toFrame(Side side, int frame);

    // Plays one side from its frame; whatever played before stops first.
    void play(Side side);
    void stop();
    bool isPlaying() const;

signals:
    void frameChanged(CursorModel::Side side, int frame);
    void playbackStarted(CursorModel::Side side);
    void playbackStopped();

private:
    struct Shown {
        bool shown = false;
        int frames = 0;
        double fps = 0.0;
        int frame = 0;
    };

    int lastFrame(Side side) const;
    void moveTo(Side side, int frame);
    void advance();

    Shown sides[2];
    QTimer* timer;
    Side playing = CursorModel::REF;
};

Q_DECLARE_METATYPE(CursorModel::Side)
