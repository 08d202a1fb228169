#pragma once

#include <QString>

#include <functional>

class QPushButton;
class QWidget;

// The ways besides a file dialog to open a video in a selector: a file dropped anywhere on it,
// and a menu of the files last opened there (a right click on `openButton`). Both end in
// `open`. The list is kept per selector under the selector's object name, read when the menu
// opens (names are given after construction).
void addOpeningAids(QWidget* selector, QPushButton* openButton, std::function<void(const QString&)> open);

// Records a file opened in `selector` for its recent-files menu.
void rememberOpenedFile(const QWidget* selector, const QString& path);

// The local file a drop carries, empty for anything else (text, a web address, several files
// count by their first local one).
class QMimeData;
QString droppedFile(const QMimeData* data);
