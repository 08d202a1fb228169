#pragma once

#include "documents/KeyFrames.h"
#include "video/VideoSequence.h"

#include <opencv2/core.hpp>

namespace tessaly {

class KeyFramesExtractor {
public:
    virtual ~KeyFramesExtractor();
    // Walks the sequence from its current position to its end.
    virtual KeyFrames extract(cv::Ptr<VideoSequence> sequence) = 0;
};

// Keeps every frameStep-th frame and, in addition, the last frame grabbed.
class LinearKeyFramesExtractor : public KeyFramesExtractor {
public:
    explicit LinearKeyFramesExtractor(int frameStep);

    void setFrameStep(int step);
    int getFrameStep() const { return frameStep; }

    KeyFrames extract(cv::Ptr<VideoSequence> sequence) override;

private:
    int frameStep;
};

}  // namespace tessaly
