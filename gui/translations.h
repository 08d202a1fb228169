#pragma once

class QCoreApplication;

// Puts Qt's own texts (file dialogs, message box buttons, context menus of text fields) into
// Czech, like the rest of the window: Debian ships them as qt_cs.qm in Qt's translations folder
// (package qttranslations5-l10n). False when they are not installed; Qt then stays English.
bool installCzechTranslations(QCoreApplication& app);
