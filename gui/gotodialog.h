#pragma once

#include <QDialog>

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;

// "Přejít na snímek nebo čas": a frame counted from 1 or a time, in either video. The reason
// a text is no position shows under it, and OK stays off until it is one.
class GoToDialog : public QDialog {
    Q_OBJECT

public:
    // Per side (0 reference, 1 query) its frame rate and frame count; a side with no frames
    // cannot be chosen.
    GoToDialog(const double fps[2], const int frameCounts[2], int side, QWidget* parent = nullptr);

    QLineEdit* input() const { return text; }
    QComboBox* sideChoice() const { return sides; }
    QLabel* problem() const { return reason; }
    bool accepts() const;

    // After accept: the side chosen and its frame counted from 0.
    int side() const;
    int frame() const { return parsed; }

private:
    void check();

    double rates[2];
    int counts[2];
    QLineEdit* text;
    QComboBox* sides;
    QLabel* reason;
    QDialogButtonBox* buttons;
    int parsed = -1;
};
