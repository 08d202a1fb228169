#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "util/Failure.h"

struct sqlite3;

namespace tessaly {

// Why a folder cannot be opened as an archive, for a front end that says it in its own words;
// `err` holds the sentence the command line prints, `failure` its kind and values.
class ArchiveOpenError : public FailureError {
public:
    enum class Reason {
        NoFolder,      // nothing of that name, or not a folder
        NotAnArchive,  // a folder without a catalogue, or another SQLite file
        NewerFormat,   // a catalogue written by a newer version
    };
    ArchiveOpenError(Reason reason, Failure failure, int foundFormat = 0);

    Reason reason;
    // The catalogue's format, for NewerFormat.
    int foundFormat;
};

// Version of the catalogue's tables; a catalogue of a higher one is refused.
constexpr int CATALOGUE_FORMAT_VERSION = 1;

// Damaged: analysed once, but its samples can no longer be read (the shard file is gone or fails
// its checks); the row keeps its shard, whose bytes are never deleted while a row names them.
enum class VideoState { Pending, Done, Failed, Damaged };
const char* videoStateName(VideoState state);

struct CatalogueVideo {
    std::int64_t id = 0;
    std::string path;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::string digest;
    double duration = 0.0;
    double fps = 0.0;
    std::int64_t frames = 0;
    std::int64_t samples = 0;
    VideoState state = VideoState::Pending;
    std::string error;
    std::int64_t shard = 0;  // 0: none
    // What is wrong with the row as it was read, one phrase ("its state 'DONE' is none of
    // pending, done, failed"), or empty; values no writer writes show damage or a hand edit.
    // A video whose state or shard could not be read is not searched.
    std::string flaw;
};

struct CatalogueShard {
    std::int64_t id = 0;
    std::string file;  // name inside the archive's shards folder
    std::int64_t bytes = 0;
    // As for videos: what is wrong with the row, or empty.
    std::string flaw;
};

// The videos and shards as one read transaction saw them.
struct CatalogueSnapshot {
    std::vector<CatalogueVideo> videos;  // by path
    std::vector<CatalogueShard> shards;  // by id
};

// The archive's catalogue: a SQLite database in write-ahead-log mode, every change one
// transaction, so a process killed at any moment leaves the state before or after a change.
// One connection may be used from several threads (calls are serialised by SQLite).
// Failures raise cv::Exception with SQLite's reason and the file's name.
class Catalogue {
public:
    // Makes a new, empty catalogue; refuses an existing file.
    static void create(const std::string& file);
    // Opens an existing catalogue; refuses a file that is no catalogue or one of a newer version.
    // A read-only opening needs no write access to the folder and creates no file there: it
    // uses the write-ahead log and its index when a writer has left them, and otherwise reads
    // the database file as it is, which then holds every committed change (see snapshot()).
    Catalogue(const std::string& file, bool writable);
    ~Catalogue();
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

    std::vector<CatalogueVideo> videos() const;
    std::optional<CatalogueVideo> videoByPath(const std::string& path) const;
    std::vector<CatalogueShard> shards() const;
    // Videos and shards in one read transaction: a writer's change is seen whole or not at all.
    // On a catalogue read without the log's index (see the constructor), a writer that started
    // meanwhile is noticed and the catalogue is read again through the log.
    CatalogueSnapshot snapshot() const;

    // A value of the meta table; empty when absent.
    std::optional<std::string> meta(const std::string& key) const;
    void setMeta(const std::string& key, const std::string& value);

    // The id of the video at `path`, a new pending row when it has none yet.
    std::int64_t claimVideo(const std::string& path);
    // In one transaction: the new shard file and the video's row pointing to it.
    void recordAnalysed(const CatalogueVideo& video, const std::string& shardFile, std::int64_t shardBytes);
    // The same for a shard holding several videos (whose rows exist, see claimVideo).
    void recordAnalysed(const std::vector<CatalogueVideo>& videos, const std::string& shardFile, std::int64_t shardBytes);
    // The id a new video row would get now (the writer holding the lock is the only one making rows).
    std::int64_t nextVideoId() const;
    // In one transaction: a new shard holding videos taken from another archive, and their rows,
    // done, with the ids given: a row is made for a new path and replaced for a known one (its id
    // kept).
    void recordMerged(const std::vector<CatalogueVideo>& videos, const std::string& shardFile, std::int64_t shardBytes);
    void recordFailure(std::int64_t id, std::int64_t size, std::int64_t mtimeNs, const std::string& error);
    // The file was touched or copied but its content is the same.
    void recordUnchanged(std::int64_t id, std::int64_t size, std::int64_t mtimeNs);
    void removeVideos(const std::vector<std::int64_t>& ids);
    // The videos' samples cannot be read: state damaged with the reason, their shard kept.
    void recordDamaged(const std::vector<std::int64_t>& ids, const std::string& error);
    // In one transaction: a new shard holding samples of damaged videos recovered from their old
    // shard; the videos move to it and are done again.
    void recordSalvaged(const std::vector<std::int64_t>& ids, const std::string& shardFile, std::int64_t shardBytes);
    // Damaged videos whose shard reads again are done again.
    void recordReadable(const std::vector<std::int64_t>& ids);
    // In one transaction: `merged` replaces the shards `old`, the videos named move to it. An
    // empty name drops the old shards only. A done or damaged video of an old shard that is not
    // moved would lose its samples: the change is then refused whole.
    void replaceShards(const std::vector<std::int64_t>& old, const std::string& mergedFile, std::int64_t mergedBytes,
                       const std::vector<std::int64_t>& movedVideos);

private:
    void execute(const std::string& sql) const;
    void openReadOnly() const;
    class Transaction;
    // One transaction at a time on the shared connection.
    mutable std::recursive_mutex mutex;
    // A read-only opening may be opened again by snapshot() (const), see there.
    mutable sqlite3* db = nullptr;
    std::string fileName;
    // Read-only and read without the log (SQLite's immutable mode).
    mutable bool plainFile = false;

};

}  // namespace tessaly
