#pragma once

#include "reviewkeys.h"

#include <QWidget>

namespace Ui {
class VideoControls;
}

// A row of playback buttons. It only reports what was pressed, as one command; the owner
// decides what happens and tells the row when playback has really started or stopped.
class VideoControls : public QWidget {
    Q_OBJECT

public:
    // Any int converts: a value other than these two is ignored by setState.
    enum State : int { STOPPED = 0, PLAYING = 1 };

    explicit VideoControls(QWidget* parent = nullptr);
    ~VideoControls() override;

    void setState(State s);
    State state() const;

public slots:
    // A key's command as if its button had been pressed (Space as ► or ■); Home and End go to
    // the video's ends. Commands without a button here are ignored.
    void perform(ReviewCommand command);

signals:
    // What was pressed: Play or Stop (whichever the row shows), a step or a jump.
    void commandRequested(ReviewCommand command);

private slots:
    void on_btnGoToStart_clicked();
    void on_btnGoBackwardsFast_clicked();
    void on_btnGoBackwards_clicked();
    void on_btnPlay_clicked();
    void on_btnGoForwards_clicked();
    void on_btnGoForwardsFast_clicked();
    void on_btnGoToEnd_clicked();

private:
    Ui::VideoControls* ui;
    State currentState = STOPPED;
};
