#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include <opencv2/core.hpp>

#include "video/VideoSequence.h"
#include "documents/VideoSequenceData.h"
#include "analysis/VideoAnalysis.h"
#include "analysis/VideoSequenceDataSource.h"

namespace tessaly::cli {

// Shows on stderr how far the analysis of one video has come: on a terminal a bar with percent,
// frames and elapsed time, redrawn in place; otherwise a plain line every few seconds. It reads
// only the progress the sequence publishes, from a thread of its own, and never touches the
// decoder. A quiet display shows nothing.
class ProgressDisplay {
public:
    ProgressDisplay(std::string label, const VideoSequence& sequence, bool quiet);
    ~ProgressDisplay();
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    // The analysis succeeded: show the final state and a summary.
    void finish(size_t keyFrames);

private:
    void run();
    void stop();
    std::string statusText() const;
    double elapsedSeconds() const;

    std::string label;
    const VideoSequence& sequence;
    const bool quiet;
    const bool terminal;
    const std::chrono::steady_clock::time_point started;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool barShown = false;
    std::string lastShown;
    std::thread thread;
};

// analyseFile, with the progress shown while a video is analysed and a warning when it read
// fewer frames than announced; with the classic analysis for `descriptorType`. Raises
// cv::Exception on failure, after ending the progress line.
cv::Ptr<VideoSequenceData> analyzeWithProgress(const std::string& path, int descriptorType, bool quiet);
// The same with the data source of a method (see MatchingMethod::dataSource).
cv::Ptr<VideoSequenceData> analyzeWithProgress(const std::string& path, const cv::Ptr<VideoSequenceDataSource>& source,
                                               bool quiet);

}  // namespace tessaly::cli
