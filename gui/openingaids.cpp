/*
 * Gives a video selector two more ways to open a file, a drop of a local file on it and a menu of
 * recently opened files on its open button's right click, and both end in the same `open`
 * callback. The drop side is an event filter parented to the selector that accepts a drag only
 * when `droppedFile` finds a local file in it. The menu reads the selector's `RecentFiles` list
 * each time it is about to show, keyed by the selector's object name. `rememberOpenedFile` writes
 * to that same list, so it must be given the same selector for the file to appear in its menu.
 */
#include "openingaids.h"

#include "recentfiles.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

namespace {

// Every selector without an object name shares the one "selector" list.
QString listName(const QWidget* selector) {
    return selector->objectName().isEmpty() ? QStringLiteral("selector") : selector->objectName();
}

// Accepts drags of local files over the selector and opens the first one dropped.
class DropOpener : public QObject {
public:
    // The selector is the parent, so this filter is deleted with it; only the target's events
    // reach `eventFilter`.
    DropOpener(QWidget* target, std::function<void(const QString&)> open) : QObject(target), open(std::move(open)) {
        target->setAcceptDrops(true);
        target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            auto* drag = static_cast<QDropEvent*>(event);
            // A drag that carries no local file is left to the widget's own handling, so no drop
            // is offered for it.
            if (droppedFile(drag->mimeData()).isEmpty()) return false;
            drag->acceptProposedAction();
            return true;
        }
        if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            const QString path = droppedFile(drop->mimeData());
            // A drop without a local file passes on to the selector unhandled, and `open` is not
            // called.
            if (path.isEmpty()) return false;
            drop->acceptProposedAction();
            open(path);
            return true;
        }
        return false;
    }

private:
    std::function<void(const QString&)> open;
};

}  // namespace

// Walks the URLs in their order and returns the first local one, so a drop of a web address
// followed by a file yields the file; null data or data without URLs gives an empty string.
QString droppedFile(const QMimeData* data) {
    if (!data || !data->hasUrls()) return QString();
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) return url.toLocalFile();
    return QString();
}

void rememberOpenedFile(const QWidget* selector, const QString& path) { RecentFiles(listName(selector)).add(path); }

void addOpeningAids(QWidget* selector, QPushButton* openButton, std::function<void(const QString&)> open) {
    // Not kept: the selector owns it as its QObject parent.
    new DropOpener(selector, open);
    if (!openButton) return;
    // On the open button's right click: the row has no room for another button at the
    // narrowest window, where the file names need every pixel.
    auto* menu = new QMenu(openButton);
    menu->setObjectName(QStringLiteral("menuRecent"));
    // Filled when it opens: the list changes with every file opened, in either selector's way.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, selector, open]() {
        // Rebuilt from scratch, otherwise the entries of earlier openings would pile up.
        menu->clear();
        menu->addSection(QStringLiteral("Naposledy otevřená videa"));
        const QStringList files = RecentFiles(listName(selector)).files();
        if (files.isEmpty()) menu->addAction(QStringLiteral("(žádná)"))->setEnabled(false);
        for (const QString& path : files)
            menu->addAction(QDir::toNativeSeparators(path), menu, [open, path]() { open(path); });
    });
    openButton->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu is the connection's context, so the connection ends with the menu; the click point
    // is in button coordinates and is mapped to global ones for `popup`.
    QObject::connect(openButton, &QWidget::customContextMenuRequested, menu,
                     [menu, openButton](const QPoint& at) { menu->popup(openButton->mapToGlobal(at)); });
    // Appends to whatever tooltip the button already has.
    openButton->setToolTip(openButton->toolTip() + QStringLiteral(" (pravým tlačítkem naposledy otevřená videa)"));
}
