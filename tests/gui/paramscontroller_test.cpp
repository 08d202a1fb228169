/*
 * Tests ParamsController, the row that holds the sensitivity slider and the method choice. It
 * checks the form's layout, that the value label and threshold follow the slider at once, and that
 * paramValueChanged is emitted once: either after the value has stood still for SETTLE_DELAY_MS,
 * or when a held handle is released. It also checks that key releases on the slider stay inside
 * the controller, and that the method combo reports through methodChanged alone. init builds and
 * shows a fresh window around a new controller for every test function, and cleanup deletes it, so
 * no state carries over between tests.
 */
#include "paramscontroller.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// Counts the key releases that reach it, standing in for the main window's key handling.
class KeyReleaseCounter : public QWidget {
public:
    // Incremented for every key release that Qt delivers to this widget, including releases that a
    // child ignored and Qt passed up to this parent.
    int releases = 0;

protected:
    void keyReleaseEvent(QKeyEvent*) override { ++releases; }
};

// Fills a style option from the slider's current state, so the handle rectangle matches the one
// the style draws. The position moves with the value, so callers must call this again after any
// change.
QPoint handleCentre(QSlider* slider) {
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.subControls = QStyle::SC_SliderHandle;
    return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center();
}

}  // namespace

class ParamsControllerTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void formHasItsNamesAndTexts();
    void startsAtHalfSensitivity();
    void labelAndThresholdFollowTheSlider_data();
    void labelAndThresholdFollowTheSlider();
    void settledChangesReportOnce_data();
    void settledChangesReportOnce();
    void aValueThatComesBackIsNoChange();
    void keyReleasesDoNotReachTheWindow();
    void releasingTheHandleReportsAChange();
    void methodComboOffersClassicFirstAndReportsChoices();

private:
    // Reassigned by init before each test function; after cleanup these pointers dangle until the
    // next init.
    KeyReleaseCounter* window = nullptr;
    ParamsController* params = nullptr;
    QSlider* slider = nullptr;
    QLabel* value = nullptr;
};

void ParamsControllerTest::init() {
    window = new KeyReleaseCounter;
    auto* layout = new QVBoxLayout(window);
    params = new ParamsController(window);
    layout->addWidget(params);
    window->resize(600, 40);
    // The window is shown and exposed so that key focus, mouse hits on the handle and the row's
    // real widths behave as on screen; the 600 pixel width gives the groove click and the drag
    // room to move.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    slider = params->findChild<QSlider*>("horizontalSlider");
    value = params->findChild<QLabel*>("labelSensitivityValue");
    QVERIFY(slider && value);
}

void ParamsControllerTest::cleanup() {
    // Deleting the window also deletes params, the slider and the value label, since they are its
    // children.
    delete window;
    window = nullptr;
}

void ParamsControllerTest::formHasItsNamesAndTexts() {
    // An unparented, unshown controller keeps the size from its form (572 by 300) instead of a
    // size set by a layout.
    ParamsController fresh;
    QCOMPARE(fresh.objectName(), QString("ParamsController"));
    QCOMPARE(fresh.size(), QSize(572, 300));
    QCOMPARE(fresh.windowTitle(), QString("Form"));
    auto* grid = fresh.findChild<QGridLayout*>("gridLayout");
    QVERIFY(grid);
    QCOMPARE(grid->spacing(), 0);
    QCOMPARE(grid->contentsMargins(), QMargins(0, 0, 0, 0));
    auto* row = fresh.findChild<QHBoxLayout*>("horizontalLayout");
    QVERIFY(row);
    QCOMPARE(row->spacing(), 6);
    // The eight items run: spacer, sensitivity label, value label, slider, spacer, method label,
    // combo, spacer.
    QCOMPARE(row->count(), 8);
    QVERIFY(row->itemAt(0)->spacerItem() && row->itemAt(4)->spacerItem() && row->itemAt(7)->spacerItem());
    QCOMPARE(row->itemAt(0)->spacerItem()->sizeHint(), QSize(40, 20));
    QCOMPARE(row->itemAt(1)->widget()->objectName(), QString("labelSensitivity"));
    QCOMPARE(row->itemAt(2)->widget()->objectName(), QString("labelSensitivityValue"));
    QCOMPARE(row->itemAt(3)->widget()->objectName(), QString("horizontalSlider"));
    QCOMPARE(row->itemAt(5)->widget()->objectName(), QString("labelMethod"));
    QCOMPARE(row->itemAt(6)->widget()->objectName(), QString("comboMethod"));
    QCOMPARE(fresh.findChild<QLabel*>("labelSensitivity")->text(), QString::fromUtf8("Citlivost porovnání:"));
    auto* freshSlider = fresh.findChild<QSlider*>("horizontalSlider");
    QCOMPARE(freshSlider->orientation(), Qt::Horizontal);
    QCOMPARE(freshSlider->minimum(), 0);
    QCOMPARE(freshSlider->maximum(), 100);
}

void ParamsControllerTest::startsAtHalfSensitivity() {
    QCOMPARE(slider->value(), 50);
    QCOMPARE(value->text(), QString("0.50"));
    // The threshold is 1 minus slider/100, so the starting value of 50 gives 0.5.
    QCOMPARE(params->similarityThreshold(), 0.5);
    QCOMPARE(params->maxDeviation(), 5.0);
    QCOMPARE(params->minLength(), 5.0);
}

void ParamsControllerTest::labelAndThresholdFollowTheSlider_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<double>("threshold");
    QTest::newRow("left end") << 0 << "0.00" << 1.0;
    // For example, position 73 shows "0.73" and gives a threshold of 1 − 0.73 = 0.27.
    QTest::newRow("73") << 73 << "0.73" << 1.0 - 0.73;
    QTest::newRow("7") << 7 << "0.07" << 1.0 - 0.07;
    QTest::newRow("right end") << 100 << "1.00" << 0.0;
}

void ParamsControllerTest::labelAndThresholdFollowTheSlider() {
    QFETCH(int, position);
    QFETCH(QString, shown);
    QFETCH(double, threshold);
    QSignalSpy changed(params, &ParamsController::paramValueChanged);
    // A programmatic setValue updates the label and the threshold synchronously. The spy is read
    // straight afterwards, before any settle delay could pass, so it must still be empty.
    slider->setValue(position);
    QCOMPARE(value->text(), shown);
    QCOMPARE(params->similarityThreshold(), threshold);
    QCOMPARE(changed.count(), 0);
}

void ParamsControllerTest::settledChangesReportOnce_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("shown");
    // Right, right, left nets one step: 50 to 51, shown as "0.51". The groove and wheel rows leave
    // shown empty, because where they land depends on the style and the step size.
    QTest::newRow("two arrow keys and one back") << "keys" << "0.51";
    QTest::newRow("a click on the groove") << "groove" << "";
    QTest::newRow("three wheel notches") << "wheel" << "";
}

// However the value moves without a drag, the label follows at once and the comparison is
// asked for once, after the value has stood still for the settle delay.
void ParamsControllerTest::settledChangesReportOnce() {
    QFETCH(QString, how);
    QFETCH(QString, shown);
    QSignalSpy changed(params, &ParamsController::paramValueChanged);
    if (how == "keys") {
        slider->setFocus();
        QTest::keyClick(slider, Qt::Key_Right);
        QTest::keyClick(slider, Qt::Key_Right);
        // The label follows each step as it happens, before the third key.
        QCOMPARE(value->text(), QString("0.52"));
        QTest::keyClick(slider, Qt::Key_Left);
    } else if (how == "groove") {
        // Clicks 3 pixels in from the groove's right end, at mid-height.
        QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(slider->width() - 3, slider->height() / 2));
    } else {
        const QPoint at = handleCentre(slider);
        for (int notch = 0; notch < 3; ++notch) {
            // An angle delta of 120 on the vertical axis is one standard wheel notch, aimed at the
            // handle so the slider takes the event.
            QWheelEvent wheel(at, slider->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(slider, &wheel);
        }
    }
    QVERIFY(slider->value() != 50);
    if (!shown.isEmpty()) QCOMPARE(value->text(), shown);
    // Whatever the value, the label shows value/100 with two decimals.
    QCOMPARE(value->text(), QString::asprintf("%.2f", slider->value() / 100.0));
    // A click on the groove puts the handle there and holds it like a drag: the release reports.
    QCOMPARE(changed.count(), how == "groove" ? 1 : 0);  // otherwise still moving
    if (how == "groove") {
        // Waiting twice the delay shows the groove click does not also schedule a second, delayed
        // report.
        QTest::qWait(ParamsController::SETTLE_DELAY_MS * 2);
        QCOMPARE(changed.count(), 1);
        return;
    }
    // Polls until the settle delay has passed and the single report arrives; the wait after it
    // confirms no second report follows.
    QTRY_COMPARE(changed.count(), 1);
    QTest::qWait(ParamsController::SETTLE_DELAY_MS * 2);
    QCOMPARE(changed.count(), 1);
}

void ParamsControllerTest::aValueThatComesBackIsNoChange() {
    QSignalSpy changed(params, &ParamsController::paramValueChanged);
    // The test expects that a move away from 50 and back before the delay ends emits nothing once
    // the delay has passed.
    slider->setValue(60);
    slider->setValue(50);
    QTest::qWait(ParamsController::SETTLE_DELAY_MS * 2);
    QCOMPARE(changed.count(), 0);
}

void ParamsControllerTest::keyReleasesDoNotReachTheWindow() {
    slider->setFocus();
    // Arrow, space and page keys all get released on the focused slider; none of them may bubble
    // up to the window.
    for (int key : {Qt::Key_Right, Qt::Key_Space, Qt::Key_PageUp, Qt::Key_Left})
        QTest::keyRelease(slider, Qt::Key(key));
    // A release sent to the controller itself must not reach the window either.
    QTest::keyRelease(params, Qt::Key_Right);
    QCOMPARE(window->releases, 0);
    // The counter itself works: a release sent to it directly is counted.
    QTest::keyRelease(window, Qt::Key_Right);
    QCOMPARE(window->releases, 1);
}

void ParamsControllerTest::releasingTheHandleReportsAChange() {
    QSignalSpy changed(params, &ParamsController::paramValueChanged);
    QPoint handle = handleCentre(slider);
    // The press and release land on the unmoved handle, so the value stays at 50.
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, handle);
    QVERIFY(slider->isSliderDown());
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, handle);
    QCOMPARE(changed.count(), 1);  // the value did not change, the release still counts
    QCOMPARE(value->text(), QString("0.50"));

    // Dragging the handle to the right raises the value and reports once, on release.
    handle = handleCentre(slider);
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, handle);
    // Moves the handle right by a fifth of the slider's width.
    const QPoint target = handle + QPoint(slider->width() / 5, 0);
    // The move carries the held left button, so the slider treats it as a drag of the pressed
    // handle.
    QMouseEvent move(QEvent::MouseMove, target, slider->mapToGlobal(target), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(slider, &move);
    // Still one report: nothing is emitted while the drag is under way.
    QCOMPARE(changed.count(), 1);
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, target);
    QCOMPARE(changed.count(), 2);
    QVERIFY(slider->value() > 50);
    QCOMPARE(value->text(), QString::asprintf("%.2f", slider->value() / 100.0));
    QCOMPARE(params->similarityThreshold(), 1.0 - slider->value() / 100.0);
}

// The method is a choice of its own: it reports at once (there is nothing to settle) and never
// as a change of sensitivity, which would throw away the other method's results.
void ParamsControllerTest::methodComboOffersClassicFirstAndReportsChoices() {
    auto* label = params->findChild<QLabel*>("labelMethod");
    auto* combo = params->findChild<QComboBox*>("comboMethod");
    QVERIFY(label && combo);
    QCOMPARE(label->text(), QString::fromUtf8("Metoda:"));
    QCOMPARE(label->buddy(), combo);
    // No extra method is registered in this test program, so only the three built-in entries
    // appear.
    QCOMPARE(combo->count(), 3);
    QCOMPARE(combo->itemText(0), QString::fromUtf8("Klasická"));
    QCOMPARE(combo->itemText(1), QString::fromUtf8("Robustní"));
    QCOMPARE(combo->itemText(2), QString::fromUtf8("Části obrazu"));
    QCOMPARE(combo->currentIndex(), 0);
    QCOMPARE(params->method(), tessaly::ComparisonMethod::Classic);
    for (const char* word : {"Klasická:", "Robustní:", "histogram", "snímkové frekvence"})
        QVERIFY2(combo->toolTip().contains(QString::fromUtf8(word)), word);
    // Nothing of it is cut off in the row.
    QVERIFY(combo->width() >= combo->sizeHint().width());
    QVERIFY(label->width() >= label->sizeHint().width());

    QSignalSpy methods(params, &ParamsController::methodChanged);
    QSignalSpy sensitivities(params, &ParamsController::paramValueChanged);
    // Each pair is a combo index and the method it must select. Both entries change the index, so
    // two methodChanged signals are expected.
    const std::pair<int, tessaly::ComparisonMethod> choices[] = {{1, tessaly::ComparisonMethod::Robust},
                                                                 {0, tessaly::ComparisonMethod::Classic}};
    for (const auto& [index, method] : choices) {
        combo->setCurrentIndex(index);
        QCOMPARE(params->method(), method);
    }
    QCOMPARE(methods.count(), 2);
    // Waiting past the settle delay shows that a method change schedules no sensitivity report;
    // the sensitivity stays 0.5.
    QTest::qWait(ParamsController::SETTLE_DELAY_MS + 50);
    QCOMPARE(sensitivities.count(), 0);
    QCOMPARE(params->sensitivity(), 0.5);
}

QTEST_MAIN(ParamsControllerTest)
#include "paramscontroller_test.moc"
