/*
 * Tests the ProgressIndicator overlay: the contents of its form, that it starts hidden under a
 * shown parent while its text can still be set, and what it paints. For the painting check, the
 * overlay sits over the lower part of a flat grey window. The window is grabbed, and its pixels
 * are checked for an untouched area above, a checkerboard of darkened and kept pixels across the
 * overlay, and white text centred in it.
 */
#include "progressindicator.h"

#include <QGridLayout>
#include <QLabel>
#include <QtTest>

namespace {

// A mid grey, so that the darkened shade and white text are both easy to tell apart from it.
const QColor BACKDROP(128, 128, 128);

// A plain window in one flat grey, with the overlay over its lower part.
struct CoveredWindow {
    QWidget window;
    ProgressIndicator* overlay;

    // The window owns the overlay, which covers rows 100 to 299 across the full 400 pixel width.
    CoveredWindow() : overlay(new ProgressIndicator(&window)) {
        // Without autoFillBackground the window would not paint its palette colour, and the
        // grabbed backdrop would not be a known grey.
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, BACKDROP);
        window.setPalette(palette);
        window.resize(400, 300);
        overlay->setGeometry(0, 100, 400, 200);
    }
};

}  // namespace

class ProgressIndicatorTest : public QObject {
    Q_OBJECT

private slots:
    void formHasItsNamesAndLabel();
    void startsHiddenAndTakesItsText();
    void coversWithADarkDitherAndWhiteText();
};

void ProgressIndicatorTest::formHasItsNamesAndLabel() {
    ProgressIndicator overlay;
    QCOMPARE(overlay.objectName(), QString("ProgressIndicator"));
    QCOMPARE(overlay.size(), QSize(400, 300));
    QCOMPARE(overlay.windowTitle(), QString("Form"));
    auto* label = overlay.findChild<QLabel*>("label");
    QVERIFY(label);
    QCOMPARE(label->text(), QString("Computing..."));
    QCOMPARE(label->font().pointSize(), 14);
    QCOMPARE(label->layoutDirection(), Qt::LeftToRight);
    QCOMPARE(label->styleSheet(), QString("color: rgb(255, 255, 255);"));
    auto* grid = overlay.findChild<QGridLayout*>("gridLayout");
    QVERIFY(grid);
    QCOMPARE(grid->itemAtPosition(0, 1)->widget(), label);
    // Spacers of 128 and 127 on either side of the label keep it centred across the form's width.
    QCOMPARE(grid->itemAtPosition(0, 0)->spacerItem()->sizeHint(), QSize(128, 20));
    QCOMPARE(grid->itemAtPosition(0, 2)->spacerItem()->sizeHint(), QSize(127, 20));
}

void ProgressIndicatorTest::startsHiddenAndTakesItsText() {
    QWidget parent;
    ProgressIndicator overlay(&parent);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    // The parent is visible but the overlay is not, so the overlay starts hidden without any call
    // to hide it.
    QVERIFY(!overlay.isVisible());
    overlay.setText(QString::fromUtf8("Porovnávám videa..."));
    QCOMPARE(overlay.text(), QString::fromUtf8("Porovnávám videa..."));
    QCOMPARE(overlay.findChild<QLabel*>("label")->text(), QString::fromUtf8("Porovnávám videa..."));
}

void ProgressIndicatorTest::coversWithADarkDitherAndWhiteText() {
    CoveredWindow covered;
    covered.overlay->setText(QString::fromUtf8("Porovnávám videa..."));
    covered.window.show();
    covered.overlay->show();
    QVERIFY(QTest::qWaitForWindowExposed(&covered.window));
    // grab renders the window together with the overlay child into one image.
    const QImage shot = covered.window.grab().toImage();

    // Above the overlay the window is untouched.
    for (int y = 0; y < 100; y += 3)
        for (int x = 0; x < 400; x += 3) QCOMPARE(QColor(shot.pixel(x, y)), BACKDROP);

    // Away from the text, every other pixel is darkened to 33 / 255 of the backdrop, the others
    // keep it: a checkerboard dither.
    const QRect label = covered.overlay->findChild<QLabel*>("label")->geometry().translated(0, 100);
    // Integer arithmetic: 128 × 33 / 255 = 4224 / 255 = 16. The tolerance of 1 below allows for
    // rounding in the blend.
    const int darkened = 128 * (255 - 222) / 255;
    int dark = 0, kept = 0;
    for (int y = 100; y < 300; ++y)
        for (int x = 0; x < 400; ++x) {
            // Anti-aliased text edges produce in-between shades, so the label and a 2 pixel margin
            // around it are skipped.
            if (label.adjusted(-2, -2, 2, 2).contains(x, y)) continue;
            const QColor c(shot.pixel(x, y));
            if (c == BACKDROP) {
                ++kept;
            } else {
                QVERIFY2(std::abs(c.red() - darkened) <= 1 && c.red() == c.green() && c.green() == c.blue(),
                         qPrintable(QString("pixel %1,%2 is %3").arg(x).arg(y).arg(c.name())));
                ++dark;
            }
            // Horizontal neighbours never share their shade.
            if (x > 0 && !label.adjusted(-3, -3, 3, 3).contains(x, y))
                QVERIFY(QColor(shot.pixel(x - 1, y)) != c);
        }
    QVERIFY(dark > 0);
    // A checkerboard splits the pixels about evenly; the counts may differ by up to one row's
    // width of 400.
    QVERIFY(std::abs(dark - kept) <= 400);

    // The text: white pixels in the label, centred in the overlay.
    int white = 0;
    // Counts pure white pixels inside the label's rectangle, in window coordinates.
    for (int y = label.top(); y <= label.bottom(); ++y)
        for (int x = label.left(); x <= label.right(); ++x)
            if (QColor(shot.pixel(x, y)) == QColor(Qt::white)) ++white;
    QVERIFY(white > 20);
    // The overlay's centre in the window is (200, 200): 400/2 across, and 100 + 200/2 down.
    QVERIFY(std::abs(label.center().x() - 200) <= 2);
    QVERIFY(std::abs(label.center().y() - 200) <= 2);
}

QTEST_MAIN(ProgressIndicatorTest)
#include "progressindicator_test.moc"
