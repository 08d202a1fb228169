#pragma once

#include <QString>
#include <QStringList>

// The videos last opened in one selector, newest first, kept between runs (QSettings under
// "recent/<name>"). A file that has since gone is left out of the list, not forgotten: it
// comes back when its disk does.
class RecentFiles {
public:
    static constexpr int MOST = 10;

    explicit RecentFiles(const QString& name);

    // The files that exist now, newest first.
    QStringList files() const;
    // Puts the file first (once); the oldest beyond MOST drop out.
    void add(const QString& path);
    void clear();

private:
    QStringList stored() const;
    QString key;
};
