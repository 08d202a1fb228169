#include "translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool installCzechTranslations(QCoreApplication& app) {
    // Number formats and the dialogs' own choices (dates in the file dialog) follow too.
    QLocale::setDefault(QLocale(QLocale::Czech, QLocale::CzechRepublic));
    auto* translator = new QTranslator(&app);
    // qt_cs.qm loads the module catalogues (qtbase_cs.qm, ...) it names.
    if (!translator->load(QLocale(QLocale::Czech), QStringLiteral("qt"), QStringLiteral("_"),
                          QLibraryInfo::location(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    app.installTranslator(translator);
    return true;
}
