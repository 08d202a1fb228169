#pragma once

#include <string>

namespace tessaly {

// Writes `bytes` as the whole content of `fileName`, atomically: a temporary file in the same
// folder receives the bytes and is renamed over the target once they are on disk, so readers
// see the old content or the new, never a part. An existing target keeps its permission bits;
// a symbolic link is written through to the file it names. On failure the temporary file is
// removed and the old content stays; a cv::Exception (CV_StsError) says
// "Cannot write <what>: <reason>.". SIGINT and SIGTERM during the write remove the temporary file.
// A target that is no regular file (also through links) is never replaced: a character device
// or a FIFO with a reader is written in place, a directory, a block device, a socket or a FIFO
// without a reader is refused ("Cannot write <what> to <path>: it is a socket.").
void writeFileAtomically(const std::string& fileName, const std::string& bytes, const std::string& what);

// The file a path finally names once symbolic links are followed (the path itself when it is
// no link; a dangling link gives the missing file it names).
std::string followSymbolicLinks(const std::string& path);

}  // namespace tessaly
