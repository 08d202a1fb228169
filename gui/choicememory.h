#pragma once

#include <QString>

class QComboBox;

// Keeps a combo box's choice between runs (QSettings under `key`, by the item's text, so that
// adding or reordering items never turns one choice into another). Restores the stored choice
// now when the combo still has it; otherwise the combo keeps its own first choice.
void rememberChoice(QComboBox* combo, const QString& key);
