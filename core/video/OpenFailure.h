#pragma once

#include "util/Failure.h"

#include <string>

namespace tessaly {

// Why a video cannot be opened, for front ends that explain it in their own words.
enum class OpenFailure {
    None,              // it opens (the reader failed for another reason)
    Missing,           // no file of that name
    NotVideo,          // not a video at all: text, sound only, sound with cover art
    UnsupportedCodec,  // a video stream whose codec no decoder here reads
    Damaged,           // a video whose container or stream cannot be read
};

// Looks at the file with the demuxer to tell why it does not open as a video.
OpenFailure diagnoseOpenFailure(const std::string& fileName);

// True when the file's only pictures are stills attached to sound (an album's cover): such a
// file has no video, though a decoder would hand out its picture as a one-frame stream. Reads
// the container's header only.
bool holdsOnlyCoverArt(const std::string& fileName);

// What a container's header says of a file, read without decoding anything.
struct ContainerHeader {
    bool coverArtOnly = false;
    // The first moving picture stream states how many frames it holds (an AVI's or MP4's frame
    // count) instead of leaving the count to be estimated from the duration (MPEG-TS, Matroska,
    // raw streams).
    bool statesFrameCount = false;
};
ContainerHeader readContainerHeader(const std::string& fileName);

// The failure's kind (VideoCannotOpen for None) and its English sentence: "Cannot open video
// sequence: no such file.".
FailureKind openFailureKind(OpenFailure failure);
std::string openFailureMessage(OpenFailure failure);

// Raises cv::Exception (CV_StsObjectNotFound) with the message of the failure diagnosed.
[[noreturn]] void raiseCannotOpen(const std::string& fileName);
[[noreturn]] void raiseCannotOpen(OpenFailure failure);

// The code of OpenFailure's exceptions and how to read a caught one back: the failure named by
// `message`, or None for any other message.
OpenFailure openFailureOf(const std::string& message);

}  // namespace tessaly
