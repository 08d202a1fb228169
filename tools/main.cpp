#include "CommandLine.h"

#include <cstdlib>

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
    return runCommandLine(argc, argv);
}
