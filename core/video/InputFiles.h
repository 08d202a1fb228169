#pragma once

#include <string>

namespace tessaly {

// What a path names, as far as reading it is concerned.
enum class InputKind {
    Missing,        // nothing there (or a name that is no path, such as an image-sequence pattern)
    RegularFile,    // can be read twice and seeked in
    Device,         // a character device
    InheritedPipe,  // a pipe this process already holds open (/dev/stdin, /dev/fd/N)
    Refused,        // a directory, a named FIFO, a socket or a block device
};

InputKind inputKindOf(const std::string& path);

// The name under which FFmpeg opens the file `path` names. FFmpeg takes a name that starts with
// letters and a colon ("concat:a.mp4|b.mp4", "http:...") or with "subfile," and has a colon
// later ("subfile,,start,0,end,0,,:x.mp4") for a protocol, which would read other files than the
// one named, or the network; such a name gets the "file:" protocol. Every other name comes back
// unchanged.
std::string decoderNameOf(const std::string& path);

// Raises cv::Exception (CV_StsBadArg) naming what the path is, for inputs that must not be
// opened: a named FIFO would block until some writer appears, a directory or a socket never
// holds a video or a document.
void refuseUnreadableInput(const std::string& path);

}  // namespace tessaly
