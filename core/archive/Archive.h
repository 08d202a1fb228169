#pragma once

#include "archive/Catalogue.h"
#include "archive/VideoRecord.h"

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

constexpr std::uint64_t DEFAULT_SHARD_TARGET_BYTES = 256ull << 20;

// The shard size an archive keeps (the catalogue's meta value `shard_bytes`, set by the first
// writer given one), so that a later add without one keeps the sharding the archive was made with.
std::uint64_t shardTargetOf(const Archive& archive);
void rememberShardTarget(Archive& archive, std::uint64_t bytes);

// What happened to one file during an add. Damaged: an archived video whose samples cannot be
// read (analysed again when its file is named and exists); Recovered: a damaged video whose
// samples a repair found whole and took over; Problem: a fault of the archive met on the way (a
// shard that cannot be read now), left as it is; `path` names the file at fault.
struct AddEvent {
    // Warning: a video analysed and stored whose walk read fewer frames than it holds (the
    // sentence `analyze` warns with); it follows the video's Analysed event.
    enum class Kind { Analysed, Unchanged, Failed, Missing, Damaged, Recovered, Problem, Warning };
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

// One file an add analyses: its path, its catalogue row (0 until claimed), and its size and time
// as planned.
struct PlannedFile {
    std::string path;
    std::int64_t id = 0;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
};

// What analysing one file gives: the digest of its bytes and its record, or the sentence saying
// why it could not be analysed.
struct AnalysedFile {
    std::string digest;
    VideoRecord record;
    std::string failure;  // empty when analysed
    std::string warning;  // the walk's short-read warning, as `analyze` gives it; may be empty
};

// Reads one file into its record, numbered with the file's id. Never raises: a failure comes
// back as its sentence. Decodes with the calling thread's DecoderThreadShare.
AnalysedFile analyseVideoFile(const PlannedFile& file);

// Where the analyses of an add run. The analyser gets the files to analyse, longest (largest)
// first, and hands them out in that order: `claim(i)` before file i is handed out (it gives the
// file its catalogue row; false when the add is stopping: hand out nothing more), and
// `finished(i, result)` once its result is back. `finished` may be called from any thread, one
// call at a time or not; the add stores each result as it comes.
using AddAnalyser = std::function<void(const std::vector<PlannedFile>& files,
                                       const std::function<bool(std::size_t)>& claim,
                                       const std::function<void(std::size_t, AnalysedFile)>& finished)>;

struct AddOptions {
    // Videos analysed at once by this process's own workers.
    int jobs = 1;
    // Empty: the files are analysed here, `jobs` at a time.
    AddAnalyser analyser;
    // Both may be empty; they are called one at a time, from any thread.
    std::function<void(const AddEvent&)> onEvent;
    std::function<void(const AddProgress&)> onProgress;
    const std::atomic<bool>* cancel = nullptr;
    // Shards smaller than half of this are merged at the end of an add.
    std::uint64_t shardTargetBytes = DEFAULT_SHARD_TARGET_BYTES;
};

struct AddSummary {
    int analysed = 0, unchanged = 0, failed = 0, missing = 0;
    // Damaged videos left damaged (their files gone or not named), and faults of the archive.
    int damaged = 0, problems = 0;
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

// Checks every video in full (see checkArchive); takes over the samples of damaged videos that
// are still whole in a shard whose head or table is damaged; then analyses again each damaged or
// unfinished video left whose file exists, as an add of those files would; the others are
// reported as damaged events. The caller holds the ArchiveLock.
AddSummary repairArchive(Archive& archive, const AddOptions& options);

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
// Shards that cannot be read are never rewritten or deleted: each is named to `onProblem` and
// left as it is (one that no video needs any more is renamed NAME.damaged, kept for whoever
// wants to look at it). Merges copy the videos' stored bytes a video at a time, so memory does
// not grow with the shard size.
void compactArchive(Archive& archive, std::uint64_t shardTargetBytes, double maxDeadShare = MAX_DEAD_SHARE,
                    const std::function<void(const std::string&)>& onProblem = {});

// Removes what a killed writer left in the shards folder: shard files of the names writers give
// that the catalogue does not name, and the writers' temporary files. Nothing else is touched.
void removeOrphans(const Archive& archive);

// The absolute, normalised form under which the catalogue names a file.
std::string catalogueName(const std::string& path);

}  // namespace tessaly
