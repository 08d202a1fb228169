#pragma once

#include <QDialog>

class QTableWidget;

// The list of every key of the review window, one row per action with all of its keys.
class ShortcutsDialog : public QDialog {
    Q_OBJECT

public:
    explicit ShortcutsDialog(QWidget* parent = nullptr);

    QTableWidget* table() const { return rows; }

private:
    QTableWidget* rows;
};
