#include "choicememory.h"
#include "session/failuretexts.h"
#include "mainwindow.h"
#include "translations.h"
#include "videoselector.h"

#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <exception>
#include <new>

#include <opencv2/core.hpp>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// A termination signal may only write to a descriptor; the event loop reads it and closes the
// window, which stops playback, comparisons and analyses the way a click on its close button does.
int signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

// Installed first thing, so that a signal that comes while the application is still starting
// waits in the pipe for the event loop instead of killing the process.
void catchTerminationSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return;
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

void quitOnTerminationSignals(QApplication& app) {
    if (signalPipe[1] < 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
        notifier->setEnabled(false);
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(signalPipe[1], &byte, 1);
        QApplication::closeAllWindows();
        QCoreApplication::quit();
    });
}

// Opens the given videos in the two selectors exactly as the "PC" buttons would: with the
// absolute path that a file dialog returns.
void openVideos(MainWindow& window, const QStringList& paths) {
    const char* const selectors[] = {"selectorRef", "selectorQry"};
    for (int i = 0; i < paths.size(); ++i) {
        VideoSelector* selector = window.findChild<VideoSelector*>(QLatin1String(selectors[i]));
        if (selector) selector->importFile(QFileInfo(paths[i]).absoluteFilePath());
    }
}

// The sentence for the exception being handled: in English on stderr, as the core words it,
// and in Czech in the message box, with the core's words beneath as detail for a report.
void reportFatalFailure() {
    QString message;
    bool noMemory = false;
    try {
        throw;
    } catch (const std::bad_alloc&) {
        noMemory = true;
        message = QStringLiteral("Not enough memory.");
    } catch (const cv::Exception& e) {
        noMemory = e.code == cv::Error::StsNoMem;
        message = noMemory ? QStringLiteral("Not enough memory.") : QString::fromStdString(e.err);
    } catch (const std::exception& e) {
        message = QString::fromLocal8Bit(e.what());
    } catch (...) {
        message = QStringLiteral("Unexpected failure.");
    }
    std::fprintf(stderr, "tessaly: %s\n", qPrintable(message));
    const QString czech = noMemory ? QStringLiteral("Na porovnání nestačí paměť. Program bude ukončen.")
                                   : QStringLiteral("Program narazil na neočekávanou chybu a bude ukončen.");
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), czech);
    // The memory sentence says it all; any other cause in Czech, the core's words as detail.
    if (!noMemory) box.setInformativeText(failureCause(czechFailure(message.toStdString(), FailureContext::Running)));
    box.exec();
}

void describeArguments(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral("Compares two videos and shows where they share content."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("REF"), QStringLiteral("Reference video, opened on the left."),
                                 QStringLiteral("[REF"));
    parser.addPositionalArgument(QStringLiteral("QUERY"), QStringLiteral("Query video, opened on the right."),
                                 QStringLiteral("[QUERY]]"));
}

bool asksForHelp(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "--") return false;
        if (argument == "-h" || argument == "--help" || argument == "-?" || argument == "--help-all") return true;
    }
    return false;
}

}  // namespace

int main(int argc, char* argv[]) {
    catchTerminationSignals();
    // QApplication takes its own options (-platform, -style, ...) out of argv first.
    // The help needs no display: it is printed before the window system is asked for.
    if (asksForHelp(argc, argv)) {
        QCoreApplication console(argc, argv);
        QCommandLineParser parser;
        describeArguments(parser);
        parser.process(console);
        return 0;
    }
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QLatin1String(SETTINGS_ORGANIZATION));
    QCoreApplication::setApplicationName(QLatin1String(SETTINGS_APPLICATION));
    adoptSettingsOf(QStringLiteral("Unknown Organization"));
    quitOnTerminationSignals(app);

    QCommandLineParser parser;
    describeArguments(parser);
    parser.process(app);
    const QStringList paths = parser.positionalArguments();
    if (paths.size() > 2) {
        std::fprintf(stderr, "tessaly: at most two videos can be opened, %d given\n\n%s", int(paths.size()),
                     qPrintable(parser.helpText()));
        return 2;
    }

    // After the command line is read: its help stays in English like the command-line tool's.
    installCzechTranslations(app);

    // Whatever a slot lets escape ends the program with a message instead of an abort.
    try {
        MainWindow window;
        // The application remembers the method, not the window: tests build windows of their
        // own and must not inherit a choice from the last run.
        if (auto* methods = window.findChild<QComboBox*>(QStringLiteral("comboMethod")))
            rememberChoice(methods, QStringLiteral("comparison/method"));
        window.show();
        openVideos(window, paths);
        return app.exec();
    } catch (...) {
        reportFatalFailure();
        return 1;
    }
}
