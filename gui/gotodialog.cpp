/*
 * Builds the go-to dialog and checks it as the person types. Each change of text or video runs
 * check. That parses the text against the chosen side's frame rate and count, shows the reason
 * beneath, and turns OK on only for a valid frame. After accept, the caller reads side() and
 * frame().
 */
#include "gotodialog.h"

#include "framepositions.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>

// Both sides' rates and counts are copied, so the caller's arrays need to live only through this
// call.
GoToDialog::GoToDialog(const double fps[2], const int frameCounts[2], int side, QWidget* parent)
    : QDialog(parent), rates{fps[0], fps[1]}, counts{frameCounts[0], frameCounts[1]} {
    setWindowTitle(QStringLiteral("Přejít na snímek nebo čas"));
    text = new QLineEdit(this);
    text->setObjectName(QStringLiteral("position"));
    text->setPlaceholderText(QStringLiteral("726 nebo 00:00:29.040"));
    // Wide enough for the whole example, in any style's frame and font.
    text->setMinimumWidth(text->fontMetrics().horizontalAdvance(text->placeholderText()) + 4 * text->fontMetrics().averageCharWidth());
    sides = new QComboBox(this);
    sides->addItem(QStringLiteral("Kontrolní video"));
    sides->addItem(QStringLiteral("Analyzované video"));
    // A QComboBox's default model is a QStandardItemModel, so a side with no frames can be
    // disabled item by item.
    auto* model = static_cast<QStandardItemModel*>(sides->model());
    for (int i = 0; i < 2; ++i)
        if (counts[i] <= 0) model->item(i)->setEnabled(false);
    // If the asked side has no frames, the other is chosen instead; goToPosition opens the dialog
    // only when at least one side has frames.
    if (counts[side] <= 0) side = 1 - side;
    sides->setCurrentIndex(side);
    reason = new QLabel(this);
    reason->setObjectName(QStringLiteral("problem"));
    reason->setWordWrap(true);
    reason->setStyleSheet(QStringLiteral("color: #b00020"));
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Czech even where Qt's own translations are missing.
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Přejít"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Zrušit"));
    auto* layout = new QFormLayout(this);
    layout->addRow(QStringLiteral("Video:"), sides);
    layout->addRow(QStringLiteral("Snímek nebo čas:"), text);
    layout->addRow(reason);
    layout->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(text, &QLineEdit::textChanged, this, &GoToDialog::check);
    connect(sides, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &GoToDialog::check);
    // Run once here, so OK starts off for the empty field.
    check();
}

int GoToDialog::side() const { return sides->currentIndex(); }

bool GoToDialog::accepts() const { return buttons->button(QDialogButtonBox::Ok)->isEnabled(); }

void GoToDialog::check() {
    QString error;
    const int chosen = side();
    // Empty text gives -1 with no reason, so OK is off without a red message.
    parsed = text->text().trimmed().isEmpty() ? -1 : parsePosition(text->text().trimmed(), rates[chosen], counts[chosen], &error);
    reason->setText(error);
    buttons->button(QDialogButtonBox::Ok)->setEnabled(parsed >= 0);
}
