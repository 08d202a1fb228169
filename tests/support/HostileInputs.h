#pragma once

// Broken and awkward inputs for the hostile-input tests of the command-line tool and the
// selector, and a way to run a program with a time limit.

#include "TestSupport.h"

#include <chrono>
#include <string>
#include <vector>

namespace tessaly::test {

struct RunResult {
    int exitCode = -1;  // -1 when the program was killed (by a signal or the time limit)
    bool timedOut = false;
    std::string out;
    std::string err;
};

// Runs a program (looked up in PATH) with stdout and stderr captured through files in `scratch`,
// and kills it once it has run longer than `limit`.
RunResult runProgram(const std::vector<std::string>& args, const TempDir& scratch,
                     std::chrono::seconds limit = std::chrono::seconds(120));

// `command` with the sanitizer build's leak check turned off. The check stops the process's
// threads from a thread of its own through ptrace, which a tracer (strace) or a limit on threads
// refuses, and then fails the run on its own account. Other builds get `command` unchanged.
std::vector<std::string> withoutLeakCheck(std::vector<std::string> command);

std::string readWholeFile(const std::string& path);
void writeWholeFile(const std::string& path, const std::string& bytes);

// A 96 x 72 MJPG AVI of the test video generator.
std::string smallTestVideo(const TempDir& dir, const std::string& name, int frames, bool grey = false);

// A 60-frame 160 x 120 H.264 MP4 made by ffmpeg. With `faststart` the index precedes the frames,
// so a copy cut short still opens; without it the index comes last and a cut copy has none.
std::string h264Video(const TempDir& dir, const std::string& name, bool faststart);

// The first `fraction` of `source`'s bytes, written to `target`.
std::string truncatedCopy(const std::string& source, const std::string& target, double fraction);

// Zeroes the frame rate an AVI announces (stream header rate and main header frame period), so
// that it reads 0.
void zeroAviFrameRate(const std::string& path);

// Writes frame_000.png ... frame_029.png of the OpenCV type `type` (CV_16UC3, CV_8UC4, ...) into
// `folder` under `dir`; returns the printf-style pattern naming the sequence.
std::string pngSequence(const TempDir& dir, const std::string& folder, int type);

}  // namespace tessaly::test
