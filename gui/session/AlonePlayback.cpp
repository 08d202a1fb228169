/*
 * Keeps, for each of the two sides, whether a video is shown, its frame count, its rate and its
 * current frame. The frame changes through browse commands, direct jumps and timer ticks, and
 * moveTo emits frameChanged on every move. One precise QTimer serves both sides. play stops
 * whatever ran before and records its side in `playing`. advance steps that side one frame per
 * timeout and stops at its last frame.
 */
#include "AlonePlayback.h"

#include <QTimer>

#include <algorithm>

AlonePlayback::AlonePlayback(QObject* parent) : QObject(parent), timer(new QTimer(this)) {
    // Registering the type lets Side travel through queued signal connections.
    qRegisterMetaType<CursorModel::Side>();
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, &AlonePlayback::advance);
}

void AlonePlayback::show(Side side, int frameCount, double fps) { sides[side] = {true, frameCount, fps, 0}; }

void AlonePlayback::clear(Side side) {
    // Clearing the other side leaves a running playback alone.
    if (isPlaying() && playing == side) stop();
    sides[side] = Shown();
}

// With no frames the last frame is 0 rather than -1, so the clamp in moveTo always has a valid
// range.
int AlonePlayback::lastFrame(Side side) const { return std::max(0, sides[side].frames - 1); }

void AlonePlayback::moveTo(Side side, int frame) {
    // It emits even when the clamp leaves the frame unchanged: StepBack at frame 0 still sends
    // frameChanged(side, 0).
    sides[side].frame = std::clamp(frame, 0, lastFrame(side));
    emit frameChanged(side, sides[side].frame);
}

void AlonePlayback::browse(Side side, ReviewCommand command) {
    if (!isShown(side)) return;
    const int frame = sides[side].frame;
    switch (command) {
    case ReviewCommand::StepBack: moveTo(side, frame - 1); break;
    case ReviewCommand::StepBackFast: moveTo(side, frame - 10); break;
    case ReviewCommand::StepForward: moveTo(side, frame + 1); break;
    case ReviewCommand::StepForwardFast: moveTo(side, frame + 10); break;
    case ReviewCommand::ItemStart:
    case ReviewCommand::VideoStart: moveTo(side, 0); break;
    case ReviewCommand::ItemEnd:
    case ReviewCommand::VideoEnd: moveTo(side, lastFrame(side)); break;
    default: break;
    }
}

void AlonePlayback::toFrame(Side side, int frame) {
    if (isShown(side)) moveTo(side, frame);
}

// A rate that makes no sense plays at 25 frames a second.
void AlonePlayback::play(Side side) {
    if (!isShown(side)) return;
    stop();
    playing = side;
    const double fps = sides[side].fps;
    // The interval is truncated to whole milliseconds: 25 fps gives 40 ms, and 29.97 fps gives 33
    // ms.
    timer->start(fps > 0.0 ? static_cast<int>(1000.0 / fps) : 40);
    emit playbackStarted(side);
}

void AlonePlayback::stop() {
    if (!timer->isActive()) return;
    timer->stop();
    emit playbackStopped();
}

bool AlonePlayback::isPlaying() const { return timer->isActive(); }

void AlonePlayback::advance() {
    // A video of 100 frames stops once frame 99 is reached. A side cleared while playing also
    // stops here.
    if (!isShown(playing) || sides[playing].frame >= sides[playing].frames - 1) {
        stop();
        return;
    }
    moveTo(playing, sides[playing].frame + 1);
}
