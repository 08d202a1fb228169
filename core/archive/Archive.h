#pragma once

#include "archive/Catalogue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessaly {

// An archive is a folder: the catalogue (catalogue.sqlite), the shard files (shards/) and a
// lock file that writers hold.
extern const char* const ARCHIVE_CATALOGUE_FILE;
extern const char* const ARCHIVE_SHARDS_FOLDER;

// Makes the folder (it may exist if empty) with an empty catalogue.
void createArchive(const std::string& folder);

class Archive {
public:
    // Refuses a folder that is not an archive, or one written by a newer version, with an
    // ArchiveOpenError.
    Archive(const std::string& folder, bool writable);

    const std::string& folder() const { return root; }
    Catalogue& catalogue() { return *cat; }
    const Catalogue& catalogue() const { return *cat; }
    std::string shardPath(const std::string& file) const;

private:
    std::string root;
    std::unique_ptr<Catalogue> cat;
};

// The writers' lock of an archive (add, remove). A second writer is refused at once with
// "Another process is changing the archive DIR (add or remove); try again when it has finished."
// The lock is the kernel's, so a killed writer leaves none behind.
class ArchiveLock {
public:
    explicit ArchiveLock(const std::string& folder);
    ~ArchiveLock();
    ArchiveLock(const ArchiveLock&) = delete;
    ArchiveLock& operator=(const ArchiveLock&) = delete;

private:
    int fd = -1;
};

// What happened to one file during an add.
struct AddEvent {
    // Warning: a video analysed and stored whose walk read fewer frames than it holds (the
    // sentence `analyze` warns with); it follows the video's Analysed event.
    enum class Kind { Analysed, Unchanged, Failed, Missing, Warning };
    Kind kind;
    std::string path;
    std::string message;  // the reason of a failure, the sentence of a warning
    double seconds = 0.0;  // of video, for Analysed
};

// How far an add has come, for a progress display.
struct AddProgress {
    std::size_t filesDone = 0, filesTotal = 0;
    std::uint64_t bytesDone = 0, bytesTotal = 0;
    double videoSecondsDone = 0.0;
};

struct AddOptions {
    int jobs = 1;
    // Both may be empty; they are called one at a time, from any thread.
    std::function<void(const AddEvent&)> onEvent;
    std::function<void(const AddProgress&)> onProgress;
    const std::atomic<bool>* cancel = nullptr;
    // Shards smaller than half of this are merged at the end of an add.
    std::uint64_t shardTargetBytes = 256ull << 20;
};

struct AddSummary {
    int analysed = 0, unchanged = 0, failed = 0, missing = 0;
    double videoSecondsAnalysed = 0.0;
};

// The video files named: files as given, folders walked for files with a video name ending
// (or a robust document's). Names that do not exist come back in `problems`.
std::vector<std::string> collectVideoFiles(const std::vector<std::string>& inputs,
                                           std::vector<AddEvent>& problems);

// Analyses the videos that are new or changed into the archive, `jobs` at a time. A video that
// cannot be analysed is reported and the rest go on; a failure to write the archive (a full
// disk) ends the add with a cv::Exception, after the videos finished so far are kept. The
// caller holds the ArchiveLock.
AddSummary addToArchive(Archive& archive, const std::vector<std::string>& inputs, const AddOptions& options);

// Removes the catalogue entries of the named videos; the names not in the archive come back.
std::vector<std::string> removeFromArchive(Archive& archive, const std::vector<std::string>& paths);

// The share of a shard's bytes, held by videos removed or analysed again since, past which a
// writer rewrites the shard with its live videos only.
constexpr double MAX_DEAD_SHARE = 0.25;

// Reclaims the space of removed and re-analysed videos and merges small shards: shard files no
// live video is in are deleted, shards of which more than `maxDeadShare` is dead are rewritten
// with their live videos, and shards under half of `shardTargetBytes` are merged up to it. Each
// new file is written whole and then replaces the old ones in one catalogue transaction, so a
// kill leaves the archive as it was before or after; files left by a kill are deleted by the
// next writer. The caller holds the ArchiveLock.
void compactArchive(Archive& archive, std::uint64_t shardTargetBytes, double maxDeadShare = MAX_DEAD_SHARE);

// The absolute, normalised form under which the catalogue names a file.
std::string catalogueName(const std::string& path);

}  // namespace tessaly
