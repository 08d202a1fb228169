#pragma once

#include "analysis/VideoSequenceDataSource.h"
#include "documents/VideoSequenceData.h"
#include "video/VideoSequence.h"

#include <functional>
#include <string>

#include <opencv2/core.hpp>

namespace tessaly {

// What one analysis of a file gave.
struct VideoAnalysis {
    cv::Ptr<VideoSequenceData> data;
    // The frame count the container announced when it was opened; -1 for a document, which
    // records only its length.
    int announcedLength = -1;

    // Why the reader left frames out, "" when it read them all.
    std::string unreadFrames;
    // The walk read the stream to the end of its duration without damage, whatever count the
    // container's duration gave (see VideoSequence::readWholeDuration).
    bool readWholeDuration = false;

    // Why the walk read fewer frames than the container announced or than the file holds, ""
    // when it read them all and for a document (see shortReadWarning).
    std::string shortReadWarning() const;
};

// Told the video sequence once it is open, before the walk over it begins, so that another
// thread can follow its published progress or ask it to stop; and told null once the walk is
// over, however it ended, so that nobody keeps its decoder open.
using AnalysisWatch = std::function<void(const cv::Ptr<VideoSequence>&)>;

// The one way both front ends turn a file into sequence data. A name ending in ".xml" or
// ".yml" is read as a sequence data document, as it was saved. Anything else is opened with
// `source` and walked once from its first frame; its keyframes carry the numbers of the frames
// decoded, counted from 0, and its length is the number of frames the walk read: the walk stops
// before the last frame the container announces, so a complete video of N frames has length
// N - 1, and a damaged or cut one fewer.
VideoAnalysis analyseFile(const std::string& path, const VideoSequenceDataSource& source,
                          const AnalysisWatch& watch = {});

}  // namespace tessaly
