/*
 * Builds a read-only two-column table of the review window's keys. Each distinct command in
 * reviewKeys() gets one row, in the order it first appears, with reviewKeyText for the command and
 * the description from its first entry. A Close button rejects the dialog.
 */
#include "shortcutsdialog.h"

#include "reviewkeys.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

ShortcutsDialog::ShortcutsDialog(QWidget* parent) : QDialog(parent), rows(new QTableWidget(this)) {
    setWindowTitle(QStringLiteral("Klávesové zkratky"));
    // Several entries may share a command, so this keeps each command once, in first-seen order:
    // entries A, B, A give rows A, B.
    std::vector<ReviewCommand> commands;
    for (const ReviewKey& entry : reviewKeys())
        if (std::find(commands.begin(), commands.end(), entry.command) == commands.end())
            commands.push_back(entry.command);

    rows->setColumnCount(2);
    rows->setRowCount(static_cast<int>(commands.size()));
    rows->setHorizontalHeaderLabels({QStringLiteral("Klávesa"), QStringLiteral("Činnost")});
    rows->verticalHeader()->hide();
    rows->setEditTriggers(QAbstractItemView::NoEditTriggers);
    rows->setSelectionMode(QAbstractItemView::NoSelection);
    rows->setFocusPolicy(Qt::NoFocus);
    for (int row = 0; row < static_cast<int>(commands.size()); ++row) {
        const ReviewCommand command = commands[static_cast<size_t>(row)];
        QString description;
        // Only the first entry with this command supplies the description; later entries for it
        // are never read.
        for (const ReviewKey& entry : reviewKeys())
            if (entry.command == command) {
                description = entry.description;
                break;
            }
        rows->setItem(row, 0, new QTableWidgetItem(reviewKeyText(command)));
        rows->setItem(row, 1, new QTableWidgetItem(description));
    }
    rows->resizeColumnsToContents();
    rows->horizontalHeader()->setStretchLastSection(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Czech even where Qt's own translations are missing.
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("Zavřít"));
    // The Close button has the reject role, so clicking it emits rejected, which closes the
    // dialog.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(rows);
    layout->addWidget(buttons);
    resize(460, 560);
}
