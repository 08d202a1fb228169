/*
 * rememberChoice looks the stored value up first as item data and then as item text, restores it,
 * and rewrites it in data form when it was found by text. After that, every change of index is
 * saved. adoptSettingsOf copies every key of an old settings store into the current one, but only
 * while the current one is empty.
 */
#include "choicememory.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QSettings>

namespace {

// The form a choice is saved in: the item's data when it is non-empty, its text otherwise.
QString storedFormOf(const QComboBox* combo, int index) {
    const QString data = combo->itemData(index).toString();
    return data.isEmpty() ? combo->itemText(index) : data;
}

}  // namespace

void rememberChoice(QComboBox* combo, const QString& key) {
    const QString stored = QSettings().value(key).toString();
    // An empty stored value means nothing was saved, and the combo is left untouched.
    int index = stored.isEmpty() ? -1 : combo->findData(stored);
    if (index < 0 && !stored.isEmpty()) index = combo->findText(stored);
    if (index >= 0) {
        combo->setCurrentIndex(index);
        // A value stored as the text "Robust" that matches an item with data "robust" is rewritten
        // as "robust".
        if (storedFormOf(combo, index) != stored) QSettings().setValue(key, storedFormOf(combo, index));
    }
    // The connection is made after restoring, so restoring does not write the value back. Index
    // -1, as given by a cleared combo, is ignored and keeps the stored choice.
    QObject::connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), combo, [combo, key](int chosen) {
        if (chosen >= 0) QSettings().setValue(key, storedFormOf(combo, chosen));
    });
}

bool adoptSettingsOf(const QString& oldOrganization) {
    QSettings current;
    // Copying is skipped when the current store already has any key, or when the old organisation
    // is the current one, which would copy the store onto itself.
    if (!current.allKeys().isEmpty() || oldOrganization == QCoreApplication::organizationName()) return false;
    const QSettings old(QSettings::defaultFormat(), QSettings::UserScope, oldOrganization,
                       QCoreApplication::applicationName());
    const QStringList keys = old.allKeys();
    for (const QString& key : keys) current.setValue(key, old.value(key));
    return !keys.isEmpty();
}
