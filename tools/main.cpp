#include "Commands.h"
#include "Failures.h"

#include <cstdlib>
#include <iostream>

#include <opencv2/core/utility.hpp>
#include <opencv2/core/utils/logger.hpp>

int main(int argc, char** argv) {
    // OpenCV's own error printer would repeat every message on stderr, and its log reports every
    // video back end that declines a file; the command prints the one message that matters.
    cv::redirectError([](int, const char*, const char*, const char*, int, void*) { return 0; });
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    // FFmpeg itself would print its complaints about a broken file before that message (unless
    // the user asks for them with OPENCV_FFMPEG_LOGLEVEL).
    setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);

    CLI::App app{"tessaly-cli: analyse videos into keyframe descriptors and compare them."};
    app.require_subcommand(1);
    // A usage error shows the usage of the command it concerns.
    app.failure_message(CLI::FailureMessage::help);
    CommandRunner run;
    addAnalyzeCommand(app, run);
    addCompareCommand(app, run);
    addArchiveCommand(app, run);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return 2;
    }
    if (!run) return 2;
    // Whatever escapes a command ends it with a message, never with an abort.
    int code = 1;
    tessaly::cli::runStep("", "running the command", [&] { code = run(); });
    return code;
}
