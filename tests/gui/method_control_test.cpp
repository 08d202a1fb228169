// The window's method control offers every registered matching method, a method the tool does
// not come with included, without any change to the window.

#include "ThirdMethod.h"
#include "paramscontroller.h"

#include <QComboBox>
#include <QSignalSpy>
#include <QtTest>

// Kept in its own test program, so the extra registration does not change the three entries that
// paramscontroller_test expects.
class MethodControlTest : public QObject {
    Q_OBJECT

private slots:
    void offersARegisteredThirdMethod();
};

void MethodControlTest::offersARegisteredThirdMethod() {
    // Registration comes before the controller on the next line is built, and that controller then
    // offers four methods.
    tessaly::test::registerThirdMethod();
    ParamsController params;
    auto* combo = params.findChild<QComboBox*>("comboMethod");
    QVERIFY(combo);
    // The three built-in methods come first, and the registered one is appended at index 3.
    QCOMPARE(combo->count(), 4);
    QCOMPARE(combo->itemText(0), QString::fromUtf8("Klasická"));
    QCOMPARE(combo->itemText(1), QString::fromUtf8("Robustní"));
    QCOMPARE(combo->itemText(2), QString::fromUtf8("Části obrazu"));
    QCOMPARE(combo->itemText(3), QString::fromUtf8(tessaly::test::ThirdMethod::DISPLAY_NAME));
    QCOMPARE(combo->itemData(3, Qt::ToolTipRole).toString(), QString::fromUtf8(tessaly::test::ThirdMethod::TOOL_TIP));
    QVERIFY(combo->toolTip().endsWith(QString::fromUtf8("\nTřetí: označí obě videa celá jako shodná.")));
    // Adding a method leaves the default at index 0, Classic.
    QCOMPARE(params.method(), tessaly::ComparisonMethod::Classic);

    QSignalSpy methods(&params, &ParamsController::methodChanged);
    QSignalSpy values(&params, &ParamsController::paramValueChanged);
    combo->setCurrentIndex(3);
    QCOMPARE(methods.count(), 1);
    // Choosing a method is reported through methodChanged alone, never as a change of sensitivity
    // value.
    QCOMPARE(values.count(), 0);
    QCOMPARE(QString(params.method().name()), QString("third"));
    // Compares addresses: the selected combo index maps to the very same object held at that index
    // in the registry's list.
    QCOMPARE(&params.matchingMethod(), tessaly::matchingMethods().list()[3]);
}

QTEST_MAIN(MethodControlTest)
#include "method_control_test.moc"
