/*
 * Sorts input paths by what stat reports, refuses those that must not be opened, and rewrites
 * names FFmpeg would take for a protocol into its file protocol. inputKindOf is the single check;
 * refuseUnreadableInput stats again only to name the kind in its failure.
 */
#include "video/InputFiles.h"

#include "util/Failure.h"

#include <opencv2/core.hpp>

#include <sys/stat.h>

namespace tessaly {

namespace {

bool startsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// Names under which a process reaches descriptors it already holds; opening them never waits
// for a writer.
bool namesInheritedDescriptor(const std::string& path) {
    return path == "/dev/stdin" || startsWith(path, "/dev/fd/") || startsWith(path, "/proc/self/fd/");
}

const char* describe(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISBLK(mode)) return "a block device";
    return "not a regular file";
}

}  // namespace

std::string decoderNameOf(const std::string& path) {
    const std::size_t colon = path.find(':');
    // A name with no colon, or with one at its start, cannot begin with a protocol: "a.mp4" and
    // ":x" come back as given.
    if (colon == std::string::npos || colon == 0) return path;
    // FFmpeg takes "subfile," followed by anything with a colon for its subfile protocol.
    if (startsWith(path, "subfile,")) return "file:" + path;
    // Every character before the first colon must fit a protocol name: "dir/a:b.mp4" has a slash
    // and comes back unchanged, while "concat:a.mp4" becomes "file:concat:a.mp4".
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = path[i];
        const bool protocolCharacter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                       c == '+' || c == '-' || c == '.';
        if (!protocolCharacter) return path;
    }
    return "file:" + path;
}

InputKind inputKindOf(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return InputKind::Missing;
    if (S_ISREG(info.st_mode)) return InputKind::RegularFile;
    if (S_ISCHR(info.st_mode)) return InputKind::Device;
    // A FIFO reached by any other name could block on open, so only inherited ones pass.
    if (S_ISFIFO(info.st_mode) && namesInheritedDescriptor(path)) return InputKind::InheritedPipe;
    return InputKind::Refused;
}

void refuseUnreadableInput(const std::string& path) {
    if (inputKindOf(path) != InputKind::Refused) return;
    struct stat info;
    const mode_t mode = ::stat(path.c_str(), &info) == 0 ? info.st_mode : 0;
    TESSALY_FAIL(cv::Error::StsBadArg, FailureKind::InputNotAFile, {{"input", describe(mode)}});
}

}  // namespace tessaly
