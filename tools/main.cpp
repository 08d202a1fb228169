#include "Commands.h"

#include <iostream>

#include <opencv2/core/utility.hpp>

int main(int argc, char** argv) {
    // OpenCV's own error printer would repeat every message on stderr.
    cv::redirectError([](int, const char*, const char*, const char*, int, void*) { return 0; });

    CLI::App app{"tessaly-cli: analyse videos into keyframe descriptors and compare them."};
    app.require_subcommand(1);
    CommandRunner run;
    addAnalyzeCommand(app, run);
    addCompareCommand(app, run);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return 2;
    }
    return run ? run() : 2;
}
