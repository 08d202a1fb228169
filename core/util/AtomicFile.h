#pragma once

#include <cstddef>
#include <cstdint>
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

// A regular file built piece by piece in a temporary file beside its target (appended to, and
// patched where a head must be filled in last) and put in place whole by commit(): on disk,
// renamed, and the rename itself made durable by syncing the folder. Destroyed uncommitted, the
// temporary file is removed and the target stays as it was. Failures as writeFileAtomically's.
class AtomicFileBuilder {
public:
    AtomicFileBuilder(const std::string& fileName, const std::string& what);
    ~AtomicFileBuilder();
    AtomicFileBuilder(const AtomicFileBuilder&) = delete;
    AtomicFileBuilder& operator=(const AtomicFileBuilder&) = delete;

    void append(const void* data, std::size_t bytes);
    void writeAt(std::uint64_t offset, const void* data, std::size_t bytes);
    std::uint64_t size() const { return written; }
    void commit();

private:
    void openTemporary();
    void keepPermissions();

    std::string target;
    std::string what;
    std::string temporary;
    int fd = -1;
    int slot = -1;
    std::uint64_t written = 0;
};

// Makes the names created, renamed or removed in `folder` durable. File systems that cannot sync
// a folder are passed over; a real failure raises "Cannot write <what>: <reason>.".
void syncFolder(const std::string& folder, const std::string& what);

// Whether a file name is one of the temporary names the writers above give their files, which a
// killed writer leaves behind.
bool isTemporaryFileName(const std::string& name);

// The file a path finally names once symbolic links are followed (the path itself when it is
// no link; a dangling link gives the missing file it names).
std::string followSymbolicLinks(const std::string& path);

}  // namespace tessaly
