/*
 * Turns a core failure message into the Czech sentence the window shows, naming a cause where one
 * is known and otherwise keeping the core's own words.
 */
#include "failuretexts.h"

#include "video/OpenFailure.h"

#include <QFile>

QString loadFailureText(const std::string& coreMessage, const QString& path) {
    using tessaly::OpenFailure;
    OpenFailure failure = tessaly::openFailureOf(coreMessage);
    const bool cannotOpen = coreMessage == tessaly::openFailureMessage(OpenFailure::None);
    // Only a bare open failure with a path is looked at again; QFile::encodeName gives the core
    // the path's bytes as the file system spells them.
    if (cannotOpen && !path.isEmpty()) failure = tessaly::diagnoseOpenFailure(QFile::encodeName(path).toStdString());
    switch (failure) {
    case OpenFailure::Missing: return QStringLiteral("Soubor neexistuje.");
    case OpenFailure::NotVideo: return QStringLiteral("Soubor není video.");
    case OpenFailure::UnsupportedCodec: return QStringLiteral("Kodek videa není podporován.");
    case OpenFailure::Damaged: return QStringLiteral("Video je poškozené.");
    case OpenFailure::None: break;
    }
    if (cannotOpen) return QStringLiteral("Video se nepodařilo otevřít.");
    return QString::fromStdString(coreMessage);
}
