/*
 * Makes broken and awkward inputs and runs outside programs. runProgram starts a program found in
 * PATH through posix_spawnp, sends its stdout and stderr into scratch files, and polls every 20 ms
 * until it exits or the deadline passes. h264Video drives ffmpeg through it. truncatedCopy and
 * zeroAviFrameRate change files byte by byte through readWholeFile and writeWholeFile. pngSequence
 * writes its frames with cv::imwrite.
 */
#include "HostileInputs.h"

#include "TestVideos.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <opencv2/imgcodecs.hpp>

extern char** environ;

namespace tessaly::test {

std::vector<std::string> withoutLeakCheck(std::vector<std::string> command) {
#if defined(__SANITIZE_ADDRESS__)
    // In AddressSanitizer builds, the command is prefixed with /usr/bin/env. Any ASAN_OPTIONS
    // already set are kept, and detect_leaks=0 is appended after them.
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string base = options ? std::string(options) + ":" : std::string();
    command.insert(command.begin(), {"/usr/bin/env", "ASAN_OPTIONS=" + base + "detect_leaks=0"});
#endif
    return command;
}

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // A failed open or write leaves the stream in a failed state, so that case throws.
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Standard input is inherited here, unlike runCli. args must not be empty, because argv[0] is the
// program to start.
RunResult runProgram(const std::vector<std::string>& args, const TempDir& scratch, std::chrono::seconds limit) {
    const std::string outPath = scratch.file("run-stdout.txt"), errPath = scratch.file("run-stderr.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp looks up argv[0] in PATH.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    RunResult result;
    if (spawned != 0) {
        result.err = "cannot start " + args[0];
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // exitCode stays -1 after a timeout or a death by signal.
    if (!result.timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    result.out = readWholeFile(outPath);
    result.err = readWholeFile(errPath);
    return result;
}

std::string smallTestVideo(const TempDir& dir, const std::string& name, int frames, bool grey) {
    TestVideo video;
    video.frames = frames;
    video.width = 96;
    video.height = 72;
    video.grey = grey;
    const std::string path = dir.file(name);
    writeTestVideo(path, video);
    return path;
}

std::string h264Video(const TempDir& dir, const std::string& name, bool faststart) {
    const std::string path = dir.file(name);
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc=size=160x120:rate=25", "-frames:v", "60", "-c:v", "libx264",
                                      "-pix_fmt", "yuv420p", "-g", "12"};
    if (faststart) args.insert(args.end(), {"-movflags", "+faststart"});
    args.push_back(path);
    const RunResult r = runProgram(args, dir);
    // A program that could not be started also leaves exitCode at -1, so that case throws too.
    if (r.exitCode != 0) throw std::runtime_error("ffmpeg failed: " + r.err);
    return path;
}

std::string truncatedCopy(const std::string& source, const std::string& target, double fraction) {
    const std::string bytes = readWholeFile(source);
    // The length is truncated toward zero: 1001 bytes at 0.5 gives 500. A fraction of 0 writes an
    // empty file, and substr caps a fraction above 1 at the whole file.
    writeWholeFile(target, bytes.substr(0, static_cast<size_t>(static_cast<double>(bytes.size()) * fraction)));
    return target;
}

void zeroAviFrameRate(const std::string& path) {
    std::string bytes = readWholeFile(path);
    // Each search takes the first occurrence of its tag anywhere in the file.
    const size_t strh = bytes.find("strh"), avih = bytes.find("avih");
    if (strh == std::string::npos || avih == std::string::npos) throw std::runtime_error("not an AVI: " + path);
    // "strh", size, fccType, fccHandler, dwFlags, wPriority + wLanguage, dwInitialFrames,
    // dwScale, then dwRate.
    bytes.replace(strh + 8 + 4 * 6, 4, 4, '\0');
    // The 8 skips the 4-byte tag and the 4-byte size that come before the field.
    bytes.replace(avih + 8, 4, 4, '\0');  // dwMicroSecPerFrame
    writeWholeFile(path, bytes);
}

std::string pngSequence(const TempDir& dir, const std::string& folder, int type) {
    std::filesystem::create_directories(dir.file(folder));
    // 16-bit images use 65535 as full scale; every other depth uses 255.
    const double full = CV_MAT_DEPTH(type) == CV_16U ? 65535.0 : 255.0;
    for (int i = 0; i < 30; ++i) {
        cv::Mat frame(72, 96, type, cv::Scalar::all(0));
        // Only columns 0 to 47 get values; the right half stays 0. The first channel rises with i,
        // reaching half of full at frame 15. The fourth value matters only for four-channel types.
        frame.colRange(0, 48).setTo(cv::Scalar(full * i / 30, full / 2, full, full));
        char name[32];
        // %03d pads the number to three digits. The leading slash joins the name onto the folder
        // path.
        std::snprintf(name, sizeof name, "/frame_%03d.png", i);
        if (!cv::imwrite(dir.file(folder) + name, frame)) throw std::runtime_error("cannot write a png frame");
    }
    return dir.file(folder) + "/frame_%03d.png";
}

}  // namespace tessaly::test
