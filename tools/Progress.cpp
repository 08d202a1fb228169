/*
 * Shows analysis progress on stderr while a video is analysed. ProgressDisplay starts a background
 * thread that polls the sequence's published position and frame count. On a terminal it redraws
 * one bar line every 100 ms when the text changed; otherwise it logs a line every five seconds.
 * finish stops the thread and prints a summary, and the destructor also stops it and ends a
 * half-drawn line. analyzeWithProgress reads documents directly and uses the display only around
 * video analysis.
 */
#include "Progress.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <system_error>

#include <unistd.h>

#include "util/ProgressPercent.h"
#include "analysis/VideoSequenceDataSource.h"

namespace tessaly::cli {

namespace {

constexpr auto TERMINAL_REFRESH = std::chrono::milliseconds(100);
constexpr auto LOG_INTERVAL = std::chrono::seconds(5);
constexpr int BAR_WIDTH = 30;
constexpr size_t LABEL_WIDTH = 32;

// Example: 3725.9 seconds truncates to 3725 and gives "1:02:05", while 125 seconds gives "02:05".
std::string clock(double seconds) {
    const long total = static_cast<long>(seconds);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%02ld:%02ld", total / 60, total % 60);
    return text;
}

// The file name without its folders, shortened from the left to keep the bar on one line.
std::string labelOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A 40-character name keeps its last 29 characters after "...", which makes 32 in all.
    if (name.size() > LABEL_WIDTH) name = "..." + name.substr(name.size() - (LABEL_WIDTH - 3));
    return name;
}

}  // namespace

ProgressDisplay::ProgressDisplay(std::string label, const VideoSequence& sequence, bool quiet)
    : label(std::move(label)),
      sequence(sequence),
      quiet(quiet),
      terminal(::isatty(STDERR_FILENO) == 1),
      started(std::chrono::steady_clock::now()) {
    if (quiet) return;
    try {
        thread = std::thread(&ProgressDisplay::run, this);
    } catch (const std::system_error&) {
        // Under a process limit the analysis still runs; only its progress goes unseen.
    }
}

ProgressDisplay::~ProgressDisplay() {
    stop();
    // A failure message must not land at the end of a half-drawn bar.
    if (barShown) std::cerr << '\n' << std::flush;
}

void ProgressDisplay::finish(size_t keyFrames) {
    // The thread is stopped first, so its last line cannot interleave with the summary.
    stop();
    if (quiet) return;
    // The position counts from zero, so adding 1 gives the number of frames read.
    const int framesRead = sequence.getPublishedPosition() + 1;
    if (terminal) {
        // The final status overwrites the bar and ends the line. barShown is cleared so the
        // destructor adds no second newline.
        std::cerr << '\r' << statusText() << "\x1b[K\n";
        barShown = false;
    }
    std::cerr << label << ": " << framesRead << " frames, " << keyFrames << " keyframes in "
              << clock(elapsedSeconds()) << '\n'
              << std::flush;
}

// stopping is set under the mutex so the waiting thread cannot miss it between checking the
// predicate and sleeping. Calling stop twice, as finish and then the destructor do, joins only
// once.
void ProgressDisplay::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
}

void ProgressDisplay::run() {
    std::unique_lock<std::mutex> lock(mutex);
    const auto interval = terminal ? std::chrono::duration_cast<std::chrono::milliseconds>(TERMINAL_REFRESH)
                                   : std::chrono::duration_cast<std::chrono::milliseconds>(LOG_INTERVAL);
    // wait_for returns true once stopping is set, which ends the loop; on a timeout it returns
    // false and one status is drawn.
    while (!wake.wait_for(lock, interval, [this] { return stopping; })) {
        const std::string text = statusText();
        if (terminal) {
            // Redraw only what changed: the clock ticks once a second at most.
            if (text == lastShown) continue;
            std::cerr << '\r' << text << "\x1b[K" << std::flush;
            // barShown is written on this thread and read by the destructor only after the join.
            barShown = true;
        } else {
            std::cerr << text << '\n' << std::flush;
        }
        lastShown = text;
    }
}

std::string ProgressDisplay::statusText() const {
    // A position below -1 would give a negative count, so it is clamped to 0.
    const int framesRead = std::max(0, sequence.getPublishedPosition() + 1);
    const int frameCount = sequence.getPublishedFrameCount();
    // Example: 150 of 600 frames gives 25%, which fills 25*30/100 = 7 of the 30 cells. A negative
    // percent, meaning no known total, gives an empty bar and a count without a total.
    const int percent = progressPercent(framesRead, frameCount, PercentRounding::Down);
    std::string text = label;
    if (terminal) {
        const int filled = percent < 0 ? 0 : percent * BAR_WIDTH / 100;
        text += " [" + std::string(size_t(filled), '#') + std::string(size_t(BAR_WIDTH - filled), '.') + "]";
    } else {
        text += ":";
    }
    char numbers[96];
    if (percent >= 0)
        std::snprintf(numbers, sizeof numbers, " %3d%%  %d/%d frames  %s", percent, framesRead, frameCount,
                      clock(elapsedSeconds()).c_str());
    else
        std::snprintf(numbers, sizeof numbers, " %d frames  %s", framesRead, clock(elapsedSeconds()).c_str());
    return text + numbers;
}

double ProgressDisplay::elapsedSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

cv::Ptr<VideoSequenceData> analyzeWithProgress(const std::string& path, int descriptorType, bool quiet) {
    return analyzeWithProgress(path, makeDataSource(descriptorType), quiet);
}

cv::Ptr<VideoSequenceData> analyzeWithProgress(const std::string& path, const cv::Ptr<VideoSequenceDataSource>& source,
                                               bool quiet) {
    if (isDataFileName(path)) {
        const cv::Ptr<VideoSequenceData> document = cv::makePtr<VideoSequenceData>(path);
        document->refuseImpossibleValues();
        return document;
    }
    const cv::Ptr<VideoSequence> sequence = source->openVideo(path);
    // The display is created after openVideo so that its thread polls the sequence during
    // analyzeSequence; if analysis throws, the destructor stops the thread.
    ProgressDisplay display(labelOf(path), *sequence, quiet);
    const cv::Ptr<VideoSequenceData> data = source->analyzeSequence(sequence);
    display.finish(data->getKeyFrames().size());
    // The length recorded in the analysed data is checked against the length the sequence
    // announced; a non-empty result is printed as a warning, and the data is still returned.
    const std::string warning = shortReadWarning(data->getMeta().length, sequence->getAnnouncedLength());
    if (!warning.empty()) std::cerr << "tessaly-cli: " << path << ": warning: " << warning << '\n' << std::flush;
    return data;
}

}  // namespace tessaly::cli
