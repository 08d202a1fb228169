/*
 * Keeps one selector's list in QSettings under "recent/" followed by its name; each call builds a
 * fresh default QSettings, so an instance holds nothing but its key.
 */
#include "recentfiles.h"

#include <QFileInfo>
#include <QSettings>

RecentFiles::RecentFiles(const QString& name) : key(QStringLiteral("recent/") + name) {}

QStringList RecentFiles::stored() const { return QSettings().value(key).toStringList(); }

QStringList RecentFiles::files() const {
    QStringList present;
    for (const QString& path : stored())
        if (QFileInfo(path).isFile()) present << path;
    return present;
}

void RecentFiles::add(const QString& path) {
    // Made absolute so that a relative and an absolute form of one file count as a single entry.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QStringList list = stored();
    list.removeAll(absolute);
    list.prepend(absolute);
    while (list.size() > MOST) list.removeLast();
    QSettings().setValue(key, list);
}

void RecentFiles::clear() { QSettings().remove(key); }
