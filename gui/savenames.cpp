/*
 * Builds file names for save dialogs out of Qt filter strings such as "JSON (*.json);;CSV
 * (*.csv)". extensionsOf pulls the "*.ext" parts out of such a string, and every other function is
 * built on it. withChosenExtension keeps a typed name whose extension one of the offered filters
 * names, and otherwise appends the chosen filter's first extension. The proposed-name functions
 * join the videos' base names and add the first extension the filters name.
 */
#include "savenames.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace {

// ".json" and ".csv" of "JSON (*.json);;CSV (*.csv)", in order; wildcards like "*" are skipped.
QStringList extensionsOf(const QString& filters) {
    // Static, so it is compiled only once. It captures only a dot followed by letters or digits
    // after a star, so "*" and "*.*" yield nothing.
    static const QRegularExpression pattern(QStringLiteral(R"(\*(\.[A-Za-z0-9]+))"));
    QStringList extensions;
    for (auto match = pattern.globalMatch(filters); match.hasNext();) extensions << match.next().captured(1);
    return extensions;
}

}  // namespace

QString withChosenExtension(const QString& path, const QString& chosen, const QString& filters) {
    // An empty answer stays empty instead of turning into a bare ".json".
    if (path.isEmpty()) return path;
    const QString name = QFileInfo(path).fileName();
    // Only the file name is tested, not the folders, and a name that is nothing but the extension
    // (".csv") counts as having none.
    for (const QString& extension : extensionsOf(filters))
        if (name.endsWith(extension, Qt::CaseInsensitive) && name.size() > extension.size()) return path;
    QStringList wanted = extensionsOf(chosen);
    // The chosen filter may name no extension, for example "(*)"; the first extension of all the
    // filters is used instead, and with none at all the path is left as typed.
    if (wanted.isEmpty()) wanted = extensionsOf(filters);
    if (wanted.isEmpty()) return path;
    // "vysledek." gets no second dot.
    return (path.endsWith(QLatin1Char('.')) ? path.chopped(1) : path) + wanted.first();
}

namespace {

QString firstExtensionOf(const QString& filters) {
    const QStringList extensions = extensionsOf(filters);
    return extensions.isEmpty() ? QString() : extensions.first();
}

// completeBaseName drops only the last suffix: "a.b.mp4" gives "a.b".
QString stemOf(const QString& path) { return QFileInfo(path).completeBaseName(); }

}  // namespace

QString proposedResultName(const QString& refPath, const QString& queryPath, const QString& filters) {
    const QString ref = stemOf(refPath), query = stemOf(queryPath);
    // One missing stem is enough for the fallback, so a result never starts or ends with a lone
    // underscore.
    const QString stem = ref.isEmpty() || query.isEmpty() ? QStringLiteral("vysledek")
                                                          : ref + QLatin1Char('_') + query;
    return stem + firstExtensionOf(filters);
}

QString proposedAnalysisName(const QString& videoPath, const QString& filters) {
    const QString stem = stemOf(videoPath);
    return (stem.isEmpty() ? QStringLiteral("analyza") : stem) + firstExtensionOf(filters);
}
