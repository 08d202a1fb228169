/*
 * A row of buttons and keyboard commands that turns every press into a commandRequested signal and
 * never acts on it. The play button's glyph and tooltip follow currentState, which only setState
 * changes. The owner must therefore call setState when playback has really started or stopped;
 * until it does, pressing the button again asks for the same command. perform sends keys down the
 * same paths as clicks, and the four step buttons auto-repeat while held.
 */
#include "videocontrols.h"
#include "ui_videocontrols.h"

namespace {

const QString PLAY_TEXT = QString::fromUtf8("\u25BA");
const QString PLAY_TOOLTIP = QString::fromUtf8("Přehrát");
const QString STOP_TEXT = QString::fromUtf8("\u25A0");
const QString STOP_TOOLTIP = QString::fromUtf8("Zastavit");
const QString TO_START_TOOLTIP = QString::fromUtf8("Na začátek úseku (znovu: předchozí úsek)");
const QString BACKWARDS_FAST_TOOLTIP = QString::fromUtf8("Krok o 10 snímků zpět");
const QString BACKWARDS_TOOLTIP = QString::fromUtf8("Krok o 1 snímek zpět");
const QString FORWARDS_TOOLTIP = QString::fromUtf8("Krok o 1 snímek vpřed");
const QString FORWARDS_FAST_TOOLTIP = QString::fromUtf8("Krok o 10 snímků vpřed");
const QString TO_END_TOOLTIP = QString::fromUtf8("Na konec úseku (znovu: další úsek)");

}  // namespace

VideoControls::VideoControls(QWidget* parent) : QWidget(parent), ui(new Ui::VideoControls) {
    // For queued connections and signal spies.
    qRegisterMetaType<ReviewCommand>();
    ui->setupUi(this);
    // Gives the play button its glyph and tooltip from the start, before the owner reports any
    // state.
    setState(STOPPED);
    // Holding a step button keeps stepping; the go-to buttons act once per press.
    ui->btnGoBackwardsFast->setAutoRepeat(true);
    ui->btnGoBackwards->setAutoRepeat(true);
    ui->btnGoForwards->setAutoRepeat(true);
    ui->btnGoForwardsFast->setAutoRepeat(true);
    ui->btnGoToStart->setToolTip(TO_START_TOOLTIP);
    ui->btnGoBackwardsFast->setToolTip(BACKWARDS_FAST_TOOLTIP);
    ui->btnGoBackwards->setToolTip(BACKWARDS_TOOLTIP);
    ui->btnGoForwards->setToolTip(FORWARDS_TOOLTIP);
    ui->btnGoForwardsFast->setToolTip(FORWARDS_FAST_TOOLTIP);
    ui->btnGoToEnd->setToolTip(TO_END_TOOLTIP);
}

VideoControls::~VideoControls() {
    delete ui;
}

void VideoControls::setState(State s) {
    if (s == STOPPED) {
        currentState = STOPPED;
        ui->btnPlay->setText(PLAY_TEXT);
        ui->btnPlay->setToolTip(PLAY_TOOLTIP);
    } else if (s == PLAYING) {
        currentState = PLAYING;
        ui->btnPlay->setText(STOP_TEXT);
        ui->btnPlay->setToolTip(STOP_TOOLTIP);
    }
}

VideoControls::State VideoControls::state() const {
    return currentState;
}

void VideoControls::perform(ReviewCommand command) {
    // A disabled row ignores keys just as its disabled buttons ignore clicks.
    if (!isEnabled()) return;
    switch (command) {
    // Goes through the click slot, so it becomes Play or Stop according to the shown state.
    case ReviewCommand::PlayPause: on_btnPlay_clicked(); break;
    case ReviewCommand::StepBack:
    case ReviewCommand::StepForward:
    case ReviewCommand::StepBackFast:
    case ReviewCommand::StepForwardFast:
    case ReviewCommand::ItemStart:
    case ReviewCommand::ItemEnd:
    case ReviewCommand::VideoStart:
    // VideoStart and VideoEnd have no button here but are forwarded unchanged.
    case ReviewCommand::VideoEnd: emit commandRequested(command); break;
    // Any other command, including Play and Stop themselves, is dropped.
    default: break;
    }
}

// The go-to buttons ask for the item's ends; only the keys reach the video's ends.
void VideoControls::on_btnGoToStart_clicked() {
    emit commandRequested(ReviewCommand::ItemStart);
}

void VideoControls::on_btnGoBackwardsFast_clicked() {
    emit commandRequested(ReviewCommand::StepBackFast);
}

void VideoControls::on_btnGoBackwards_clicked() {
    emit commandRequested(ReviewCommand::StepBack);
}

void VideoControls::on_btnPlay_clicked() {
    // The state is left alone: it changes only once playback has really started or stopped.
    emit commandRequested(currentState == STOPPED ? ReviewCommand::Play : ReviewCommand::Stop);
}

void VideoControls::on_btnGoForwards_clicked() {
    emit commandRequested(ReviewCommand::StepForward);
}

void VideoControls::on_btnGoForwardsFast_clicked() {
    emit commandRequested(ReviewCommand::StepForwardFast);
}

void VideoControls::on_btnGoToEnd_clicked() {
    emit commandRequested(ReviewCommand::ItemEnd);
}
