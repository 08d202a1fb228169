#pragma once

#include "documents/KeyFrames.h"
#include "video/VideoSequence.h"

#include <string>

#include <opencv2/core.hpp>

namespace tessaly {

extern const char* const NODE_SEQUENCE;
extern const char* const NODE_KEYFRAMES;
extern const char* const NODE_META;
extern const char* const NODE_ADDITIONAL;

// Everything a comparison needs to know about one video.
class VideoSequenceData {
public:
    // Extension record for the "additional" node; the base carries nothing.
    class Additional {
    public:
        virtual ~Additional();
        virtual void read(const cv::FileNode& nd);
        virtual void write(cv::FileStorage& fs) const;
    };

    // Loads a sequence data document (XML or YAML); raises on any failure.
    explicit VideoSequenceData(const std::string& fileName);
    VideoSequenceData(KeyFrames keyFrames, VideoSequence::Meta meta, Additional additional);

    KeyFrames getKeyFrames() const;
    VideoSequence::Meta getMeta() const;

    // Writes the whole document to `fileName` (".xml" or ".yml"), atomically: a temporary file
    // in the same folder is renamed into place, so a failure never leaves half a document.
    void save(const std::string& fileName) const;

    // Raises CV_StsParseError, naming the document and the field, for values no analysis
    // writes and no comparison can use: keyframe numbers negative, beyond MAX_DOCUMENT_FRAME,
    // no integer or out of order, a frame rate outside 0..MAX_DOCUMENT_FPS, a negative length.
    // Documents are read as they are; whoever compares them checks first.
    void refuseImpossibleValues() const;

    // Bounds of what a document may give: far beyond any video, well within the arithmetic
    // that maps frames to times.
    static constexpr double MAX_DOCUMENT_FPS = 1e6;
    static constexpr int MAX_DOCUMENT_FRAME = 1 << 30;

private:
    std::string documentText(int format) const;


    void read(const cv::FileNode& node);

    std::string fileName;
    KeyFrames keyFrames;
    VideoSequence::Meta meta;
    Additional additional;
    bool readOk;
};

}  // namespace tessaly
