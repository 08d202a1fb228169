#pragma once

#include <QString>

class QComboBox;

// Keeps a combo box's choice between runs (QSettings under `key`). The choice is stored by the
// item's data (a stable key such as "robust") where the item has one, by its text otherwise, so
// that neither a new wording nor adding or reordering items turns one choice into another. A
// value stored by an item's text (as earlier versions stored every choice) is still recognised,
// and stored by its key from then on. Restores the stored choice now when the combo still has
// it; otherwise the combo keeps its own first choice.
void rememberChoice(QComboBox* combo, const QString& key);

// The organisation and application the settings are kept under.
inline const char* const SETTINGS_ORGANIZATION = "Tessaly";
inline const char* const SETTINGS_APPLICATION = "tessaly";

// Earlier versions kept their settings under Qt's "Unknown Organization": when the current
// place (the application's organisation and name) holds nothing yet, everything stored under
// `oldOrganization` for this application is copied over, once. The old store is left as it is.
// True when something was copied.
bool adoptSettingsOf(const QString& oldOrganization);
