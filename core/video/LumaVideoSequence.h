#pragma once

#include "video/VideoSequence.h"

#include <cmath>
#include <memory>
#include <string>

namespace tessaly {

// A video decoded with FFmpeg's libraries directly, handing out each frame as 8-bit grey at
// display levels (0 black, 255 white) taken from the decoder's luma plane, and, when asked,
// reduced by area averaging to a width that is enough for the descriptor. A walk that needs only
// small grey pictures, such as the robust hash's, thus skips converting every retrieved frame to
// BGR and back and copying it whole, which at 1080p cost a third as much as decoding it; and the
// decoder keeps a frame more in flight, so both cores stay busy while a sampled frame is being
// described.
//
// Frames are those CvVideoSequence gives, in the same order and with the same numbers: every
// frame decoded, turned as the stream's display matrix says, and the walk ends where that one
// ends, before the frame count the container announces (the announced last frame is not read),
// unless the stream goes on past it. A stream that announces no count is read to its end. Decoding errors skip the damaged packets;
// the walk gives up after MAX_CONSECUTIVE_FAILED_GRABS of them in a row.
class LumaVideoSequence : public VideoSequence {
public:
    // maxWidth > 0: frames wider than that (as shown, after any turn) come reduced to it, their
    // height in proportion; 0 keeps the decoded size.
    LumaVideoSequence(const std::string& fileName, cv::Ptr<FrameDescriptorExtractor> extractor, int maxWidth = 0);
    ~LumaVideoSequence() override;

    bool grab() override;
    bool reset() override;
    // The grey picture of the frame last grabbed (empty before the first grab).
    cv::Mat retrieve() override;
    double getFrameTime() const override;
    double getNextFrameTime() override;
    // For H.264 and HEVC files, frames that no sample falls on are not decoded when no other
    // frame refers to them; they are still counted and timed.
    void expectSamplesEvery(double seconds) override;

    // Frames handed out so far without being decoded.
    long long framesLeftOut() const;

    bool readWholeDuration() const override;

private:
    class Decoder;

    cv::Mat decodedAgain();

    bool endUnknown = false;
    bool pastEndChecked = false;
    // When the first and the last frame grabbed are shown, by the stream's clock.
    double firstFrameSeconds = std::nan("");
    double lastFrameSeconds = std::nan("");
    std::string fileName;
    int maxWidth;
    double sampleInterval = 0.0;
    std::unique_ptr<Decoder> decoder;
};

}  // namespace tessaly
