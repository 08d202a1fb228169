#include "videocontrols.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

namespace {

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
    VideoControls* controls = nullptr;
};

void VideoControlsTest::init() {
    controls = new VideoControls;
    controls->show();
    QVERIFY(QTest::qWaitForWindowExposed(controls));
}

void VideoControlsTest::cleanup() {
    delete controls;
    controls = nullptr;
}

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
    QPushButton* b = qobject_cast<QPushButton*>(row->itemAt(position)->widget());
    QVERIFY(b);
    QCOMPARE(b->objectName(), name);
    QCOMPARE(b->minimumSize(), QSize(width, 25));
    QCOMPARE(b->maximumSize(), QSize(width, 25));
    QCOMPARE(b->size(), QSize(width, 25));
    QCOMPARE(b->text(), text);
    QCOMPARE(b->toolTip(), tooltip);
    QCOMPARE(b->autoRepeat(), autoRepeat);
    QCOMPARE(b->focusPolicy(), Qt::NoFocus);
}

void VideoControlsTest::eachButtonEmitsItsSignal_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("signal");
    QTest::newRow("to start") << "btnGoToStart" << QByteArray(SIGNAL(goToStart()));
    QTest::newRow("-10") << "btnGoBackwardsFast" << QByteArray(SIGNAL(goBackwardsFast()));
    QTest::newRow("-1") << "btnGoBackwards" << QByteArray(SIGNAL(goBackwards()));
    QTest::newRow("play") << "btnPlay" << QByteArray(SIGNAL(play()));
    QTest::newRow("+1") << "btnGoForwards" << QByteArray(SIGNAL(goForwards()));
    QTest::newRow("+10") << "btnGoForwardsFast" << QByteArray(SIGNAL(goForwardsFast()));
    QTest::newRow("to end") << "btnGoToEnd" << QByteArray(SIGNAL(goToEnd()));
}

void VideoControlsTest::eachButtonEmitsItsSignal() {
    QFETCH(QString, name);
    QFETCH(QByteArray, signal);
    const char* all[] = {SIGNAL(play()), SIGNAL(stop()), SIGNAL(goToStart()), SIGNAL(goToEnd()),
                         SIGNAL(goBackwards()), SIGNAL(goBackwardsFast()), SIGNAL(goForwards()),
                         SIGNAL(goForwardsFast())};
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (const char* s : all) spies.push_back(std::make_unique<QSignalSpy>(controls, s));

    QTest::mouseClick(button(*controls, name.toLatin1().constData()), Qt::LeftButton);
    for (size_t i = 0; i < spies.size(); ++i)
        QCOMPARE(spies[i]->count(), QByteArray(all[i]) == signal ? 1 : 0);
    QCOMPARE(controls->state(), VideoControls::STOPPED);
}

void VideoControlsTest::playButtonFollowsTheState() {
    QPushButton* play = button(*controls, "btnPlay");
    QSignalSpy played(controls, &VideoControls::play);
    QSignalSpy stopped(controls, &VideoControls::stop);

    controls->setState(VideoControls::PLAYING);
    QCOMPARE(controls->state(), VideoControls::PLAYING);
    QCOMPARE(play->text(), QString::fromUtf8("■"));
    QCOMPARE(play->toolTip(), QString::fromUtf8("Zastavit"));
    QTest::mouseClick(play, Qt::LeftButton);
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(played.count(), 0);
    QCOMPARE(controls->state(), VideoControls::PLAYING);

    controls->setState(VideoControls::STOPPED);
    QCOMPARE(controls->state(), VideoControls::STOPPED);
    QCOMPARE(play->text(), QString::fromUtf8("►"));
    QCOMPARE(play->toolTip(), QString::fromUtf8("Přehrát"));
    QTest::mouseClick(play, Qt::LeftButton);
    QCOMPARE(played.count(), 1);
    QCOMPARE(stopped.count(), 1);
}

void VideoControlsTest::twoClicksOnPlayBeforeTheStateChangesEmitPlayTwice() {
    QSignalSpy played(controls, &VideoControls::play);
    QSignalSpy stopped(controls, &VideoControls::stop);
    QTest::mouseClick(button(*controls, "btnPlay"), Qt::LeftButton);
    QTest::mouseClick(button(*controls, "btnPlay"), Qt::LeftButton);
    QCOMPARE(played.count(), 2);
    QCOMPARE(stopped.count(), 0);
    QCOMPARE(controls->state(), VideoControls::STOPPED);
    QCOMPARE(button(*controls, "btnPlay")->text(), QString::fromUtf8("►"));
}

void VideoControlsTest::unknownStatesChangeNothing() {
    controls->setState(VideoControls::PLAYING);
    for (int s : {2, -1, 100}) {
        controls->setState(static_cast<VideoControls::State>(s));
        QCOMPARE(controls->state(), VideoControls::PLAYING);
        QCOMPARE(button(*controls, "btnPlay")->text(), QString::fromUtf8("■"));
    }
}

void VideoControlsTest::disabledRowEmitsNothing() {
    QSignalSpy forwards(controls, &VideoControls::goForwards);
    QSignalSpy played(controls, &VideoControls::play);
    controls->setEnabled(false);
    QTest::mouseClick(button(*controls, "btnGoForwards"), Qt::LeftButton);
    QTest::mouseClick(button(*controls, "btnPlay"), Qt::LeftButton);
    QCOMPARE(forwards.count(), 0);
    QCOMPARE(played.count(), 0);
}

void VideoControlsTest::holdingAStepButtonRepeats() {
    QPushButton* forwards = button(*controls, "btnGoForwards");
    QSignalSpy stepped(controls, &VideoControls::goForwards);
    QTest::mousePress(forwards, Qt::LeftButton);
    // Past the repeat delay and several repeat intervals.
    QTest::qWait(forwards->autoRepeatDelay() + 5 * forwards->autoRepeatInterval());
    QTest::mouseRelease(forwards, Qt::LeftButton);
    QVERIFY2(stepped.count() >= 3, qPrintable(QString::number(stepped.count())));
}

void VideoControlsTest::holdingAGoToButtonActsOnce() {
    QPushButton* toEnd = button(*controls, "btnGoToEnd");
    QSignalSpy reached(controls, &VideoControls::goToEnd);
    QTest::mousePress(toEnd, Qt::LeftButton);
    QTest::qWait(toEnd->autoRepeatDelay() + 5 * toEnd->autoRepeatInterval());
    QCOMPARE(reached.count(), 0);
    QTest::mouseRelease(toEnd, Qt::LeftButton);
    QCOMPARE(reached.count(), 1);
}

Q_DECLARE_METATYPE(ReviewCommand)

void VideoControlsTest::keysActAsTheirButtons_data() {
    QTest::addColumn<ReviewCommand>("command");
    QTest::addColumn<int>("state");
    QTest::addColumn<QByteArray>("signal");  // empty: none
    QTest::newRow(", one back") << ReviewCommand::StepBack << 0 << QByteArray(SIGNAL(goBackwards()));
    QTest::newRow(". one on") << ReviewCommand::StepForward << 0 << QByteArray(SIGNAL(goForwards()));
    QTest::newRow("ten back") << ReviewCommand::StepBackFast << 0 << QByteArray(SIGNAL(goBackwardsFast()));
    QTest::newRow("ten on") << ReviewCommand::StepForwardFast << 0 << QByteArray(SIGNAL(goForwardsFast()));
    QTest::newRow("item start") << ReviewCommand::ItemStart << 0 << QByteArray(SIGNAL(goToStart()));
    QTest::newRow("item end") << ReviewCommand::ItemEnd << 0 << QByteArray(SIGNAL(goToEnd()));
    QTest::newRow("Home") << ReviewCommand::VideoStart << 0 << QByteArray(SIGNAL(goToVideoStart()));
    QTest::newRow("End") << ReviewCommand::VideoEnd << 0 << QByteArray(SIGNAL(goToVideoEnd()));
    QTest::newRow("Space when stopped") << ReviewCommand::PlayPause << 0 << QByteArray(SIGNAL(play()));
    QTest::newRow("Space when playing") << ReviewCommand::PlayPause << 1 << QByteArray(SIGNAL(stop()));
    QTest::newRow("a window command") << ReviewCommand::NextMatch << 0 << QByteArray();
}

void VideoControlsTest::keysActAsTheirButtons() {
    QFETCH(ReviewCommand, command);
    QFETCH(int, state);
    QFETCH(QByteArray, signal);
    const char* all[] = {SIGNAL(play()), SIGNAL(stop()), SIGNAL(goToStart()), SIGNAL(goToEnd()),
                         SIGNAL(goBackwards()), SIGNAL(goBackwardsFast()), SIGNAL(goForwards()),
                         SIGNAL(goForwardsFast()), SIGNAL(goToVideoStart()), SIGNAL(goToVideoEnd())};
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (const char* s : all) spies.push_back(std::make_unique<QSignalSpy>(controls, s));
    controls->setState(static_cast<VideoControls::State>(state));
    controls->perform(command);
    for (size_t i = 0; i < spies.size(); ++i) QCOMPARE(spies[i]->count(), QByteArray(all[i]) == signal ? 1 : 0);
    // A disabled row (no video) takes no keys either.
    controls->setEnabled(false);
    controls->perform(command);
    for (size_t i = 0; i < spies.size(); ++i) QCOMPARE(spies[i]->count(), QByteArray(all[i]) == signal ? 1 : 0);
}

QTEST_MAIN(VideoControlsTest)
#include "videocontrols_test.moc"
