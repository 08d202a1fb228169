// Writes a synthetic test video (scene-coded frames with their frame numbers drawn in), the same
// the tests generate, so that a person can look at one or feed it to tessaly-cli.
#include "TestVideos.h"

#include <cstdio>
#include <iostream>
#include <sstream>

#include <CLI/CLI.hpp>

namespace {

using tessaly::test::TestVideo;

// "1:100,7:50" -> scene 1 for 100 frames, then scene 7 for 50 frames.
std::vector<std::pair<int, int>> parseRuns(const std::string& text) {
    // Turns the --scenes text into (scene, frames) pairs in the given order; an empty text gives
    // no runs. For example, "1:100,7:50" gives {1,100} and {7,50}.
    std::vector<std::pair<int, int>> runs;
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ',')) {
        const size_t colon = item.find(':');
        if (colon == std::string::npos) throw CLI::ValidationError("--scenes", "expected SCENE:FRAMES, got " + item);
        // std::stoi signals a non-number with invalid_argument and a too-large number with
        // out_of_range; both derive from std::logic_error, so the one catch below turns either
        // into the same ValidationError.
        try {
            const int scene = std::stoi(item.substr(0, colon));
            const int frames = std::stoi(item.substr(colon + 1));
            // A negative count goes through the same catch and message; a count of zero is
            // accepted.
            if (frames < 0) throw std::invalid_argument("negative");
            runs.emplace_back(scene, frames);
        } catch (const std::logic_error&) {
            throw CLI::ValidationError("--scenes", "expected SCENE:FRAMES, got " + item);
        }
    }
    return runs;
}

// Writes the frames as headerless bytes, one after another, so a reader must know the size and
// frame count in advance.
void writeRawFrames(const TestVideo& video) {
    int previousScene = 0;
    int index = 0;
    for (int i = 0; i < video.frames; ++i) {
        const int scene = video.scenes.empty() ? i / 25 : video.scenes[i];
        // index counts frames within the current run of a scene and restarts at 0 when the scene
        // changes. For example, scenes 1,1,2 give indexes 0,1,0; without --scenes, frames 0–24 are
        // scene 0 and frame 25 starts scene 1.
        index = (i > 0 && scene == previousScene) ? index + 1 : 0;
        previousScene = scene;
        const cv::Mat frame = tessaly::test::testFrame(scene, index, i, video.width, video.height);
        // A short write throws; main catches it and returns 1.
        if (std::fwrite(frame.data, 1, frame.total() * frame.elemSize(), stdout) != frame.total() * frame.elemSize())
            throw std::runtime_error("cannot write frames to the standard output");
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"make-test-video: write a synthetic test video (MJPG in AVI).\n"
                 "Every scene has colours of its own and a slowly circling disc; the bottom strip\n"
                 "carries the frame number."};
    std::string output;
    TestVideo video;
    std::string size = "160x120";
    std::string scenes;
    int announced = -1;
    bool raw = false;
    app.add_option("output", output, "Output file (.avi), or - with --raw")->required();
    app.add_option("-n,--frames", video.frames, "Number of frames (ignored with --scenes)")
        ->capture_default_str()
        ->check(CLI::Range(0, 65535));
    app.add_option("--fps", video.fps, "Frame rate")->capture_default_str()->check(CLI::PositiveNumber);
    app.add_option("-s,--size", size, "Frame size WIDTHxHEIGHT (at least 40x16)")->capture_default_str();
    app.add_option("--scenes", scenes, "Scene runs SCENE:FRAMES,... (default: a new scene every 25 frames)");
    app.add_flag("--grey", video.grey, "Grey-scale video");
    app.add_option("--announce", announced, "Patch the AVI headers to announce this many frames")
        ->check(CLI::NonNegativeNumber);
    app.add_flag("--raw", raw, "Write raw BGR24 frames to the standard output instead (for ffmpeg)");
    try {
        app.parse(argc, argv);
        // Both numbers must be read: "160x120" gives width 160 and height 120.
        if (std::sscanf(size.c_str(), "%dx%d", &video.width, &video.height) != 2)
            throw CLI::ValidationError("--size", "expected WIDTHxHEIGHT, got " + size);
        // The scene runs replace the frame count, which is why -n is ignored with --scenes.
        if (!scenes.empty()) {
            video.scenes = tessaly::test::sceneRuns(parseRuns(scenes));
            video.frames = static_cast<int>(video.scenes.size());
        }
        // --raw writes plain BGR frames to stdout, so there is no AVI header to patch and no grey
        // mode.
        if (raw && (announced >= 0 || video.grey))
            throw CLI::ValidationError("--raw", "cannot be combined with --announce or --grey");
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help or the error; help returns 0, and any other parse error becomes
        // exit code 2, apart from the 1 used for write failures.
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    try {
        if (raw) {
            writeRawFrames(video);
        } else {
            tessaly::test::writeTestVideo(output, video);
            // The patch runs only after the whole file has been written, so the announced count
            // can differ from the real number of frames.
            if (announced >= 0) tessaly::test::setAviFrameCount(output, announced);
        }
    } catch (const std::exception& e) {
        std::cerr << "make-test-video: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
