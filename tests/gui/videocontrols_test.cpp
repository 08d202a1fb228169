/*
 * Tests of the VideoControls row: its form, the look and layout order of its seven buttons, which
 * ReviewCommand each click or perform() call reports through commandRequested, how the play button
 * follows setState, and what holding a button does. init builds and shows a new row before every
 * test function, and cleanup deletes it, so no state carries between rows of data-driven tests.
 * Commands are seen only through a QSignalSpy on commandRequested, read back in order by
 * commandsOf.
 */
#include "videocontrols.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Looks the button up by object name among the row's children and aborts the whole run with qFatal
// when it is missing, because every caller dereferences the result at once.
QPushButton* button(VideoControls& controls, const char* name) {
    auto* b = controls.findChild<QPushButton*>(name);
    if (!b) qFatal("no button %s", name);
    return b;
}

}  // namespace

class VideoControlsTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void formHasItsNamesAndSizes();
    void buttonsHaveTheirLookInLayoutOrder_data();
    void buttonsHaveTheirLookInLayoutOrder();
    void eachButtonEmitsItsSignal_data();
    void eachButtonEmitsItsSignal();
    void playButtonFollowsTheState();
    void twoClicksOnPlayBeforeTheStateChangesEmitPlayTwice();
    void unknownStatesChangeNothing();
    void disabledRowEmitsNothing();
    void holdingAStepButtonRepeats();
    void holdingAGoToButtonActsOnce();
    void keysActAsTheirButtons_data();
    void keysActAsTheirButtons();

private:
    // Owned by the test: created in init, deleted and reset to nullptr in cleanup.
    VideoControls* controls = nullptr;
};

// Each test function gets a new, shown row; if the window is never exposed, the QVERIFY fails that
// test function.
void VideoControlsTest::init() {
    controls = new VideoControls;
    controls->show();
    QVERIFY(QTest::qWaitForWindowExposed(controls));
}

void VideoControlsTest::cleanup() {
    delete controls;
    controls = nullptr;
}

// The maximum width 16777215 is Qt's unbounded widget size, so only the height is capped, at 27. A
// second row that is never shown supplies the default size and starting state, so nothing done to
// the shown row can affect them.
void VideoControlsTest::formHasItsNamesAndSizes() {
    QCOMPARE(controls->objectName(), QString("VideoControls"));
    QCOMPARE(controls->windowTitle(), QString("Form"));
    QCOMPARE(controls->minimumSize(), QSize(277, 25));
    QCOMPARE(controls->maximumSize(), QSize(16777215, 27));
    VideoControls fresh;
    QCOMPARE(fresh.size(), QSize(277, 27));
    QCOMPARE(fresh.state(), VideoControls::STOPPED);
    auto* grid = controls->findChild<QGridLayout*>("gridLayout");
    QVERIFY(grid);
    QCOMPARE(grid->contentsMargins(), QMargins(0, 0, 0, 0));
    auto* row = controls->findChild<QHBoxLayout*>("horizontalLayout");
    QVERIFY(row);
    QCOMPARE(row->spacing(), 5);
    QCOMPARE(row->sizeConstraint(), QLayout::SetDefaultConstraint);
    // Nine items: a spacer at each end and the seven buttons between them at positions 1 to 7, the
    // positions the data of buttonsHaveTheirLookInLayoutOrder uses.
    QCOMPARE(row->count(), 9);
    QVERIFY(row->itemAt(0)->spacerItem());
    QVERIFY(row->itemAt(8)->spacerItem());
    QCOMPARE(row->itemAt(0)->spacerItem()->sizeHint(), QSize(40, 20));
    QCOMPARE(row->itemAt(0)->spacerItem()->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(row->itemAt(8)->spacerItem()->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
}

void VideoControlsTest::buttonsHaveTheirLookInLayoutOrder_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tooltip");
    QTest::addColumn<bool>("autoRepeat");
    // The four step buttons are 40 wide and auto-repeat; the two go-to buttons and play are 25
    // wide and do not.
    QTest::newRow("to start") << 1 << "btnGoToStart" << 25 << "|<" << QString::fromUtf8("Na začátek úseku (znovu: předchozí úsek)") << false;
    QTest::newRow("-10") << 2 << "btnGoBackwardsFast" << 40 << "-10" << QString::fromUtf8("Krok o 10 snímků zpět") << true;
    QTest::newRow("-1") << 3 << "btnGoBackwards" << 40 << "-1" << QString::fromUtf8("Krok o 1 snímek zpět") << true;
    QTest::newRow("play") << 4 << "btnPlay" << 25 << QString::fromUtf8("►") << QString::fromUtf8("Přehrát") << false;
    QTest::newRow("+1") << 5 << "btnGoForwards" << 40 << "+1" << QString::fromUtf8("Krok o 1 snímek vpřed") << true;
    QTest::newRow("+10") << 6 << "btnGoForwardsFast" << 40 << "+10" << QString::fromUtf8("Krok o 10 snímků vpřed") << true;
    QTest::newRow("to end") << 7 << "btnGoToEnd" << 25 << ">|" << QString::fromUtf8("Na konec úseku (znovu: další úsek)") << false;
}

void VideoControlsTest::buttonsHaveTheirLookInLayoutOrder() {
    QFETCH(int, position);
    QFETCH(QString, name);
    QFETCH(int, width);
    QFETCH(QString, text);
    QFETCH(QString, tooltip);
    QFETCH(bool, autoRepeat);
    auto* row = controls->findChild<QHBoxLayout*>("horizontalLayout");
    // qobject_cast yields null when the item at this position is a spacer or not a push button, so
    // a wrong layout order fails here before any name is compared.
    QPushButton* b = qobject_cast<QPushButton*>(row->itemAt(position)->widget());
    QVERIFY(b);
    QCOMPARE(b->objectName(), name);
    QCOMPARE(b->minimumSize(), QSize(width, 25));
    QCOMPARE(b->maximumSize(), QSize(width, 25));
    QCOMPARE(b->size(), QSize(width, 25));
    QCOMPARE(b->text(), text);
    QCOMPARE(b->toolTip(), tooltip);
    QCOMPARE(b->autoRepeat(), autoRepeat);
    // Every button must refuse focus.
    QCOMPARE(b->focusPolicy(), Qt::NoFocus);
}

// The commands a row reported, in order.
QList<ReviewCommand> commandsOf(const QSignalSpy& spy) {
    QList<ReviewCommand> commands;
    for (const QList<QVariant>& arguments : spy) commands << arguments.at(0).value<ReviewCommand>();
    return commands;
}

void VideoControlsTest::eachButtonEmitsItsSignal_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<ReviewCommand>("command");
    QTest::newRow("to start") << "btnGoToStart" << ReviewCommand::ItemStart;
    QTest::newRow("-10") << "btnGoBackwardsFast" << ReviewCommand::StepBackFast;
    QTest::newRow("-1") << "btnGoBackwards" << ReviewCommand::StepBack;
    QTest::newRow("play") << "btnPlay" << ReviewCommand::Play;
    QTest::newRow("+1") << "btnGoForwards" << ReviewCommand::StepForward;
    QTest::newRow("+10") << "btnGoForwardsFast" << ReviewCommand::StepForwardFast;
    QTest::newRow("to end") << "btnGoToEnd" << ReviewCommand::ItemEnd;
}

void VideoControlsTest::eachButtonEmitsItsSignal() {
    QFETCH(QString, name);
    QFETCH(ReviewCommand, command);
    QSignalSpy requested(controls, &VideoControls::commandRequested);
    QTest::mouseClick(button(*controls, name.toLatin1().constData()), Qt::LeftButton);
    // A single click reports exactly one command.
    QCOMPARE(commandsOf(requested), QList<ReviewCommand>{command});
    // A click never changes the state by itself; only setState does.
    QCOMPARE(controls->state(), VideoControls::STOPPED);
}

// With PLAYING set, the button shows ■ and a click reports Stop while the state stays PLAYING.
// With STOPPED set, it shows ► and a click reports Play. The spy keeps collecting, so the list
// ends as {Stop, Play}.
void VideoControlsTest::playButtonFollowsTheState() {
    QPushButton* play = button(*controls, "btnPlay");
    QSignalSpy requested(controls, &VideoControls::commandRequested);

    controls->setState(VideoControls::PLAYING);
    QCOMPARE(controls->state(), VideoControls::PLAYING);
    QCOMPARE(play->text(), QString::fromUtf8("■"));
    QCOMPARE(play->toolTip(), QString::fromUtf8("Zastavit"));
    QTest::mouseClick(play, Qt::LeftButton);
    QCOMPARE(commandsOf(requested), QList<ReviewCommand>{ReviewCommand::Stop});
    QCOMPARE(controls->state(), VideoControls::PLAYING);

    controls->setState(VideoControls::STOPPED);
    QCOMPARE(controls->state(), VideoControls::STOPPED);
    QCOMPARE(play->text(), QString::fromUtf8("►"));
    QCOMPARE(play->toolTip(), QString::fromUtf8("Přehrát"));
    QTest::mouseClick(play, Qt::LeftButton);
    QCOMPARE(commandsOf(requested), (QList<ReviewCommand>{ReviewCommand::Stop, ReviewCommand::Play}));
}

// Because a click does not change the state, a second click before any setState still finds
// STOPPED and reports Play again, and the label stays ►.
void VideoControlsTest::twoClicksOnPlayBeforeTheStateChangesEmitPlayTwice() {
    QSignalSpy requested(controls, &VideoControls::commandRequested);
    QTest::mouseClick(button(*controls, "btnPlay"), Qt::LeftButton);
    QTest::mouseClick(button(*controls, "btnPlay"), Qt::LeftButton);
    QCOMPARE(commandsOf(requested), (QList<ReviewCommand>{ReviewCommand::Play, ReviewCommand::Play}));
    QCOMPARE(controls->state(), VideoControls::STOPPED);
    QCOMPARE(button(*controls, "btnPlay")->text(), QString::fromUtf8("►"));
}

// Values 2, -1 and 100 are not states the row knows, so after each one the state and label remain
// those of the last valid call, PLAYING and ■.
void VideoControlsTest::unknownStatesChangeNothing() {
    controls->setState(VideoControls::PLAYING);
    for (int s : {2, -1, 100}) {
        controls->setState(static_cast<VideoControls::State>(s));
        QCOMPARE(controls->state(), VideoControls::PLAYING);
        QCOMPARE(button(*controls, "btnPlay")->text(), QString::fromUtf8("■"));
    }
}

// A disabled widget receives no mouse clicks, so neither button reports anything.
void VideoControlsTest::disabledRowEmitsNothing() {
    QSignalSpy requested(controls, &VideoControls::commandRequested);
    controls->setEnabled(false);
    QTest::mouseClick(button(*controls, "btnGoForwards"), Qt::LeftButton);
    QTest::mouseClick(button(*controls, "btnPlay"), Qt::LeftButton);
    QCOMPARE(requested.count(), 0);
}

// The wait covers the repeat delay plus five repeat intervals. Only three emissions are required,
// which leaves room for timer slack, and every emission must be StepForward.
void VideoControlsTest::holdingAStepButtonRepeats() {
    QPushButton* forwards = button(*controls, "btnGoForwards");
    QSignalSpy stepped(controls, &VideoControls::commandRequested);
    QTest::mousePress(forwards, Qt::LeftButton);
    // Past the repeat delay and several repeat intervals.
    QTest::qWait(forwards->autoRepeatDelay() + 5 * forwards->autoRepeatInterval());
    QTest::mouseRelease(forwards, Qt::LeftButton);
    QVERIFY2(stepped.count() >= 3, qPrintable(QString::number(stepped.count())));
    for (ReviewCommand command : commandsOf(stepped)) QCOMPARE(command, ReviewCommand::StepForward);
}

// The go-to button has no auto-repeat, so holding it emits nothing. A push button reports its
// click on release, which gives exactly one ItemEnd.
void VideoControlsTest::holdingAGoToButtonActsOnce() {
    QPushButton* toEnd = button(*controls, "btnGoToEnd");
    QSignalSpy reached(controls, &VideoControls::commandRequested);
    QTest::mousePress(toEnd, Qt::LeftButton);
    // The wait is the same as in holdingAStepButtonRepeats, so any repeat would already have fired
    // before the count is checked.
    QTest::qWait(toEnd->autoRepeatDelay() + 5 * toEnd->autoRepeatInterval());
    QCOMPARE(reached.count(), 0);
    QTest::mouseRelease(toEnd, Qt::LeftButton);
    QCOMPARE(commandsOf(reached), QList<ReviewCommand>{ReviewCommand::ItemEnd});
}

// The state column is an int, 0 or 1, cast to VideoControls::State in the test. PlayPause turns
// into Play or Stop depending on it. NextMatch and ZoomIn are commands the row does not handle,
// shown by the reported value None.
void VideoControlsTest::keysActAsTheirButtons_data() {
    QTest::addColumn<ReviewCommand>("command");
    QTest::addColumn<int>("state");
    QTest::addColumn<ReviewCommand>("reported");  // None: nothing
    QTest::newRow(", one back") << ReviewCommand::StepBack << 0 << ReviewCommand::StepBack;
    QTest::newRow(". one on") << ReviewCommand::StepForward << 0 << ReviewCommand::StepForward;
    QTest::newRow("ten back") << ReviewCommand::StepBackFast << 0 << ReviewCommand::StepBackFast;
    QTest::newRow("ten on") << ReviewCommand::StepForwardFast << 0 << ReviewCommand::StepForwardFast;
    QTest::newRow("item start") << ReviewCommand::ItemStart << 0 << ReviewCommand::ItemStart;
    QTest::newRow("item end") << ReviewCommand::ItemEnd << 0 << ReviewCommand::ItemEnd;
    QTest::newRow("Home") << ReviewCommand::VideoStart << 0 << ReviewCommand::VideoStart;
    QTest::newRow("End") << ReviewCommand::VideoEnd << 0 << ReviewCommand::VideoEnd;
    QTest::newRow("Space when stopped") << ReviewCommand::PlayPause << 0 << ReviewCommand::Play;
    QTest::newRow("Space when playing") << ReviewCommand::PlayPause << 1 << ReviewCommand::Stop;
    QTest::newRow("a window command") << ReviewCommand::NextMatch << 0 << ReviewCommand::None;
    QTest::newRow("a zoom") << ReviewCommand::ZoomIn << 0 << ReviewCommand::None;
}

void VideoControlsTest::keysActAsTheirButtons() {
    QFETCH(ReviewCommand, command);
    QFETCH(int, state);
    QFETCH(ReviewCommand, reported);
    // A row expecting None compares against an empty list, not against a list holding None.
    const QList<ReviewCommand> expected =
        reported == ReviewCommand::None ? QList<ReviewCommand>() : QList<ReviewCommand>{reported};
    QSignalSpy requested(controls, &VideoControls::commandRequested);
    controls->setState(static_cast<VideoControls::State>(state));
    // perform is the path that keys take; it must report the same command as clicking the matching
    // button.
    controls->perform(command);
    QCOMPARE(commandsOf(requested), expected);
    // A disabled row (no video) takes no keys either.
    controls->setEnabled(false);
    // The second call must add nothing, so the list still equals the one checked above.
    controls->perform(command);
    QCOMPARE(commandsOf(requested), expected);
}

QTEST_MAIN(VideoControlsTest)
#include "videocontrols_test.moc"
