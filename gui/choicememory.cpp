#include "choicememory.h"

#include <QComboBox>
#include <QSettings>

void rememberChoice(QComboBox* combo, const QString& key) {
    const int stored = combo->findText(QSettings().value(key).toString());
    if (stored >= 0) combo->setCurrentIndex(stored);
    QObject::connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), combo, [combo, key](int index) {
        if (index >= 0) QSettings().setValue(key, combo->itemText(index));
    });
}
