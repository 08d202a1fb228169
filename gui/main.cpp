#include "mainwindow.h"
#include "videoselector.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>

#include <cstdio>
#include <exception>
#include <new>

#include <opencv2/core.hpp>

namespace {

// Opens the given videos in the two selectors exactly as the "PC" buttons would: with the
// absolute path that a file dialog returns.
void openVideos(MainWindow& window, const QStringList& paths) {
    const char* const selectors[] = {"selectorRef", "selectorQry"};
    for (int i = 0; i < paths.size(); ++i) {
        VideoSelector* selector = window.findChild<VideoSelector*>(QLatin1String(selectors[i]));
        if (selector) selector->importFile(QFileInfo(paths[i]).absoluteFilePath());
    }
}

// The sentence for the exception being handled, on stderr and in a message box.
void reportFatalFailure() {
    QString message;
    try {
        throw;
    } catch (const std::bad_alloc&) {
        message = QStringLiteral("Not enough memory.");
    } catch (const cv::Exception& e) {
        message = e.code == cv::Error::StsNoMem ? QStringLiteral("Not enough memory.") : QString::fromStdString(e.err);
    } catch (const std::exception& e) {
        message = QString::fromLocal8Bit(e.what());
    } catch (...) {
        message = QStringLiteral("Unexpected failure.");
    }
    std::fprintf(stderr, "tessaly: %s\n", qPrintable(message));
    QMessageBox::critical(nullptr, QCoreApplication::applicationName(), message);
}

}  // namespace

int main(int argc, char* argv[]) {
    // QApplication takes its own options (-platform, -style, ...) out of argv first.
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessaly"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Compares two videos and shows where they share content."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("REF"), QStringLiteral("Reference video, opened on the left."),
                                 QStringLiteral("[REF"));
    parser.addPositionalArgument(QStringLiteral("QUERY"), QStringLiteral("Query video, opened on the right."),
                                 QStringLiteral("[QUERY]]"));
    parser.process(app);
    const QStringList paths = parser.positionalArguments();
    if (paths.size() > 2) {
        std::fprintf(stderr, "tessaly: at most two videos can be opened, %d given\n\n%s", int(paths.size()),
                     qPrintable(parser.helpText()));
        return 2;
    }

    // Whatever a slot lets escape ends the program with a message instead of an abort.
    try {
        MainWindow window;
        window.show();
        openVideos(window, paths);
        return app.exec();
    } catch (...) {
        reportFatalFailure();
        return 1;
    }
}
