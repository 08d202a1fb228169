#include "archive/Catalogue.h"

#include "documents/VideoSequenceData.h"
#include "util/Failure.h"

#include <sqlite3.h>

#include <sys/stat.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cctype>
#include <filesystem>

#include <opencv2/core.hpp>

namespace tessaly {

namespace {

const char* const SCHEMA = R"SQL(
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE shards (
  id INTEGER PRIMARY KEY,
  file TEXT NOT NULL UNIQUE,
  bytes INTEGER NOT NULL
);
CREATE TABLE videos (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  size INTEGER NOT NULL DEFAULT 0,
  mtime_ns INTEGER NOT NULL DEFAULT 0,
  digest TEXT NOT NULL DEFAULT '',
  duration REAL NOT NULL DEFAULT 0,
  fps REAL NOT NULL DEFAULT 0,
  frames INTEGER NOT NULL DEFAULT 0,
  samples INTEGER NOT NULL DEFAULT 0,
  state TEXT NOT NULL DEFAULT 'pending',
  error TEXT NOT NULL DEFAULT '',
  shard INTEGER REFERENCES shards(id)
);
)SQL";

const char* const VIDEO_COLUMNS =
    "SELECT id, path, size, mtime_ns, digest, duration, fps, frames, samples, state, error, COALESCE(shard, 0) "
    "FROM videos";

VideoState stateFromName(const std::string& name) {
    if (name == "done") return VideoState::Done;
    if (name == "failed") return VideoState::Failed;
    if (name == "damaged") return VideoState::Damaged;
    return VideoState::Pending;
}

// One prepared statement, finalised on every path.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql, const std::string& file) : db(db), file(file) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) fail();
    }
    ~Statement() { sqlite3_finalize(stmt); }
    Statement& bind(int i, std::int64_t v) { return check(sqlite3_bind_int64(stmt, i, v)); }
    Statement& bind(int i, double v) { return check(sqlite3_bind_double(stmt, i, v)); }
    Statement& bind(int i, const std::string& v) {
        return check(sqlite3_bind_text(stmt, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    }
    // True while rows come.
    bool step() {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) fail();
        return false;
    }
    std::int64_t integer(int i) const { return sqlite3_column_int64(stmt, i); }
    int type(int i) const { return sqlite3_column_type(stmt, i); }
    double real(int i) const { return sqlite3_column_double(stmt, i); }
    std::string text(int i) const {
        const unsigned char* t = sqlite3_column_text(stmt, i);
        return t ? reinterpret_cast<const char*>(t) : "";
    }

private:
    Statement& check(int rc) {
        if (rc != SQLITE_OK) fail();
        return *this;
    }
    [[noreturn]] void fail() const {
        TESSALY_FAIL(cv::Error::StsError, FailureKind::CatalogueFailed,
                     {{"catalogue", file}, {"reason", sqlite3_errmsg(db)}});
    }
    sqlite3* db;
    sqlite3_stmt* stmt = nullptr;
    std::string file;
};

// Row values no writer writes: a phrase each, joined into the row's flaw.
class RowFlaws {
public:
    explicit RowFlaws(const Statement& s) : s(s) {}
    // An integer column that holds something else.
    bool integer(int column, const char* name) {
        if (s.type(column) == SQLITE_INTEGER || s.type(column) == SQLITE_NULL) return true;
        add("its " + std::string(name) + " '" + s.text(column) + "' is not a whole number");
        return false;
    }
    bool number(int column, const char* name) {
        if (s.type(column) == SQLITE_INTEGER || s.type(column) == SQLITE_FLOAT) return true;
        add("its " + std::string(name) + " '" + s.text(column) + "' is not a number");
        return false;
    }
    // A value below 0 or above `high`.
    void within(double value, double high, const char* name) {
        if (value >= 0.0 && value <= high) return;
        add("its " + std::string(name) + " " + numberText(value) +
            (value < 0.0 ? " is negative" : " exceeds " + numberText(high)));
    }
    void add(const std::string& phrase) { flaw += (flaw.empty() ? "" : ", ") + phrase; }
    std::string flaw;

private:
    static std::string numberText(double value) {
        char text[64];
        std::snprintf(text, sizeof text, "%.15g", value);
        return text;
    }
    const Statement& s;
};

CatalogueVideo videoFromRow(const Statement& s) {
    CatalogueVideo v;
    v.id = s.integer(0);
    v.path = s.text(1);
    v.size = s.integer(2);
    v.mtimeNs = s.integer(3);
    v.digest = s.text(4);
    v.duration = s.real(5);
    v.fps = s.real(6);
    v.frames = s.integer(7);
    v.samples = s.integer(8);
    v.state = stateFromName(s.text(9));
    v.error = s.text(10);
    v.shard = s.integer(11);
    RowFlaws flaws(s);
    const std::string state = s.text(9);
    if (state != "pending" && state != "done" && state != "failed" && state != "damaged")
        flaws.add("its state '" + state + "' is none of pending, done, failed, damaged");
    // A shard reference that is no number names no shard for sure.
    if (!flaws.integer(11, "shard")) v.shard = 0;
    if (flaws.number(5, "duration")) flaws.within(v.duration, DBL_MAX, "duration");
    if (flaws.number(6, "frame rate")) flaws.within(v.fps, VideoSequenceData::MAX_DOCUMENT_FPS, "frame rate");
    if (flaws.integer(7, "frame count")) flaws.within(double(v.frames), double(INT32_MAX), "frame count");
    if (flaws.integer(8, "sample count")) flaws.within(double(v.samples), DBL_MAX, "sample count");
    v.flaw = flaws.flaw;
    return v;
}

CatalogueShard shardFromRow(const Statement& s) {
    CatalogueShard shard{s.integer(0), s.text(1), s.integer(2), ""};
    RowFlaws flaws(s);
    if (s.type(1) != SQLITE_TEXT || shard.file.empty()) flaws.add("it names no file");
    if (flaws.integer(2, "size")) flaws.within(double(shard.bytes), DBL_MAX, "size");
    shard.flaw = flaws.flaw;
    return shard;
}

// SQLite's reason, with the system's where an I/O call failed: "disk I/O error" alone hides a
// full disk or a missing permission.
std::string reasonOf(sqlite3* db) {
    std::string reason = sqlite3_errmsg(db);
    const int primary = sqlite3_extended_errcode(db) & 0xFF;
    const int systemError = sqlite3_system_errno(db);
    if ((primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN || primary == SQLITE_FULL) && systemError != 0)
        reason += std::string(" (") + std::strerror(systemError) + ")";
    return reason;
}

sqlite3* openDatabase(const std::string& file, int flags) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &db, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string reason = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        TESSALY_FAIL(cv::Error::StsError, FailureKind::CatalogueNotOpened, {{"catalogue", file}, {"reason", reason}});
    }
    // Another process writing (a second add, a remove) holds the write lock for one short
    // transaction at a time; wait for it rather than fail.
    sqlite3_busy_timeout(db, 30000);
    return db;
}

// The database file's identity and state: a writer's checkpoint changes its times or size.
struct FileIdentity {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modifiedNs = 0, changedNs = 0;
    bool operator==(const FileIdentity& o) const {
        return device == o.device && inode == o.inode && size == o.size && modifiedNs == o.modifiedNs &&
               changedNs == o.changedNs;
    }
};

FileIdentity identityOf(const std::string& file) {
    struct stat info;
    if (::stat(file.c_str(), &info) != 0) return {};
    return {std::uint64_t(info.st_dev), std::uint64_t(info.st_ino), std::uint64_t(info.st_size),
            std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
            std::int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
}

// -1: no log file; otherwise its size.
long long logBytes(const std::string& file) {
    struct stat info;
    if (::stat((file + "-wal").c_str(), &info) != 0) return -1;
    return static_cast<long long>(info.st_size);
}

// A URI naming `file` with SQLite's query `parameters`: every byte outside the plain ones is
// escaped, so that '?', '#' and '%' in a folder's name stay part of the path.
std::string uriOf(const std::string& file, const char* parameters) {
    std::error_code error;
    const std::string absolute = std::filesystem::absolute(file, error).string();
    std::string uri = "file://";
    for (const unsigned char c : error ? file : absolute) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    return uri + "?" + parameters;
}

// Opens and reads the schema once, so that a failure shows here rather than at the first query.
int openAndTouch(const std::string& uri, sqlite3** db) {
    int rc = sqlite3_open_v2(uri.c_str(), db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(*db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    return rc;
}

}  // namespace

const char* videoStateName(VideoState state) {
    switch (state) {
        case VideoState::Done: return "done";
        case VideoState::Failed: return "failed";
        case VideoState::Damaged: return "damaged";
        default: return "pending";
    }
}

class Catalogue::Transaction {
public:
    explicit Transaction(const Catalogue& c) : catalogue(c), lock(c.mutex) { catalogue.execute("BEGIN IMMEDIATE"); }
    ~Transaction() {
        if (!committed) sqlite3_exec(catalogue.db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit() {
        catalogue.execute("COMMIT");
        committed = true;
    }

private:
    const Catalogue& catalogue;
    std::lock_guard<std::recursive_mutex> lock;
    bool committed = false;
};

ArchiveOpenError::ArchiveOpenError(Reason reason, Failure failure, int foundFormat)
    : FailureError(std::move(failure), cv::Error::StsError, "Archive", __FILE__, __LINE__),
      reason(reason),
      foundFormat(foundFormat) {}

void Catalogue::create(const std::string& file) {
    struct stat info;
    if (::stat(file.c_str(), &info) == 0) TESSALY_FAIL(cv::Error::StsError, FailureKind::CatalogueExists,
                                                       {{"catalogue", file}});
    sqlite3* db = openDatabase(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    const std::string sql = std::string("PRAGMA journal_mode=WAL; BEGIN;") + SCHEMA +
                            "INSERT INTO meta VALUES ('format', '" + std::to_string(CATALOGUE_FORMAT_VERSION) +
                            "'); INSERT INTO meta VALUES ('kind', 'tessaly-archive'); COMMIT;";
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string reason = error ? error : "unknown error";
        sqlite3_free(error);
        sqlite3_close(db);
        TESSALY_FAIL(cv::Error::StsError, FailureKind::CatalogueNotCreated, {{"catalogue", file}, {"reason", reason}});
    }
    sqlite3_close(db);
}

// Readers must work where they may not write: a read-only mount, a folder of another user. The
// write-ahead log holds committed changes not yet copied into the database file, and its index
// (-shm) is what lets a reader see them. When a writer has left both, SQLite's read-only mode
// uses them (it needs no write access then). When there is no log, every committed change is in
// the database file, which is then read as it is (immutable mode, no locks, no files made); a
// writer that starts meanwhile makes a log first, which snapshot() notices. A log with content
// but no usable index (a writer killed in a folder the reader may not write) cannot be read
// without write access: that is refused, rather than showing the archive as it was before.
void Catalogue::openReadOnly() const {
    if (db) sqlite3_close(db);
    db = nullptr;
    plainFile = false;
    const long long log = logBytes(fileName);
    if (log >= 0) {
        const int rc = openAndTouch(uriOf(fileName, "mode=ro"), &db);
        const int primary = rc & 0xFF;
        if (rc == SQLITE_OK) return;
        // An empty log holds nothing the database file lacks, whatever kept it from being used
        // (no write access, no room for its index); any other failure is the constructor's to say.
        if (log > 0 && primary != SQLITE_READONLY && primary != SQLITE_CANTOPEN) return;
        if (log > 0) {
            sqlite3_close(db);
            db = nullptr;
            CV_Error(cv::Error::StsError,
                     "Cannot read the catalogue " + fileName + ": its write-ahead log " + fileName +
                         "-wal holds committed changes that only a process allowed to write the folder can read in; "
                         "run `tessaly-cli archive compact` on it once with write access.");
        }
        sqlite3_close(db);
        db = nullptr;
    }
    plainFile = true;
    const int rc = openAndTouch(uriOf(fileName, "immutable=1"), &db);
    if (rc != SQLITE_OK && (rc & 0xFF) == SQLITE_CANTOPEN) {
        const std::string reason = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        db = nullptr;
        TESSALY_FAIL(cv::Error::StsError, FailureKind::CatalogueNotOpened,
                     {{"catalogue", fileName}, {"reason", reason}});
    }
    // Any other failure (not a database) shows at the first query, as for a writer.
}

Catalogue::Catalogue(const std::string& file, bool writable) : fileName(file) {
    if (writable)
        db = openDatabase(file, SQLITE_OPEN_READWRITE);
    else
        openReadOnly();
    std::string kind;
    int format = 0;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT key, value FROM meta", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) rc = SQLITE_ROW;
    while (rc == SQLITE_ROW && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
        if (key && value && std::string(key) == "kind") kind = value;
        if (key && value && std::string(key) == "format") format = std::atoi(value);
    }
    sqlite3_finalize(stmt);
    // No meta table, or no database at all: something else. Any other failure (a full disk, a
    // file it may not read) is said as SQLite says it.
    const int primary = rc & 0xFF;
    if (primary != SQLITE_DONE && primary != SQLITE_ERROR && primary != SQLITE_NOTADB && primary != SQLITE_OK) {
        const std::string reason = reasonOf(db);
        sqlite3_close(db);
        TESSALY_FAIL(cv::Error::StsError, FailureKind::CatalogueNotRead, {{"catalogue", file}, {"reason", reason}});
    }
    if (kind != "tessaly-archive") {
        sqlite3_close(db);
        throw ArchiveOpenError(ArchiveOpenError::Reason::NotAnArchive,
                               Failure(FailureKind::CatalogueOfAnotherKind, {{"catalogue", file}}));
    }
    if (format > CATALOGUE_FORMAT_VERSION) {
        sqlite3_close(db);
        throw ArchiveOpenError(ArchiveOpenError::Reason::NewerFormat,
                               Failure(FailureKind::CatalogueNewerFormat,
                                       {{"catalogue", file},
                                        {"format", std::to_string(format)},
                                        {"readable", std::to_string(CATALOGUE_FORMAT_VERSION)}}),
                               format);
    }
    // Writers look videos up by shard once for every shard they merge or drop: without an index
    // that is a scan of every row each time.
    if (writable)
        execute("PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON; "
                "CREATE INDEX IF NOT EXISTS videos_by_shard ON videos(shard);");
}

Catalogue::~Catalogue() { sqlite3_close(db); }

void Catalogue::execute(const std::string& sql) const {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string reason = error ? error : sqlite3_errmsg(db);
        sqlite3_free(error);
        TESSALY_FAIL(cv::Error::StsError, FailureKind::CatalogueFailed, {{"catalogue", fileName}, {"reason", reason}});
    }
}

std::vector<CatalogueVideo> Catalogue::videos() const {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    Statement s(db, std::string(VIDEO_COLUMNS) + " ORDER BY path", fileName);
    std::vector<CatalogueVideo> out;
    while (s.step()) out.push_back(videoFromRow(s));
    return out;
}

std::optional<CatalogueVideo> Catalogue::videoByPath(const std::string& path) const {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    Statement s(db, std::string(VIDEO_COLUMNS) + " WHERE path = ?", fileName);
    s.bind(1, path);
    if (!s.step()) return std::nullopt;
    return videoFromRow(s);
}

CatalogueSnapshot Catalogue::snapshot() const {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    for (int attempt = 0;; ++attempt) {
        // Read without the log, the file is trusted not to change: pages cached by an earlier
        // read could be stale, so each snapshot starts on a fresh connection.
        if (plainFile) openReadOnly();
        const bool plain = plainFile;
        const FileIdentity before = plain ? identityOf(fileName) : FileIdentity{};
        CatalogueSnapshot snap;
        execute("BEGIN");
        try {
            snap.videos = videos();
            snap.shards = shards();
            execute("COMMIT");
        } catch (...) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        // A writer writes the database file only from its log, which it fills first: an empty
        // or absent log and an unchanged file mean that no commit came between.
        if (!plain || (logBytes(fileName) <= 0 && identityOf(fileName) == before)) return snap;
        if (attempt >= 5)
            CV_Error(cv::Error::StsError,
                     "Cannot read the catalogue " + fileName + ": it kept changing while it was read; try again.");
    }
}

std::vector<CatalogueShard> Catalogue::shards() const {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    Statement s(db, "SELECT id, file, bytes FROM shards ORDER BY id", fileName);
    std::vector<CatalogueShard> out;
    while (s.step()) out.push_back(shardFromRow(s));
    return out;
}

std::optional<std::string> Catalogue::meta(const std::string& key) const {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    Statement s(db, "SELECT value FROM meta WHERE key = ?", fileName);
    s.bind(1, key);
    if (!s.step()) return std::nullopt;
    return s.text(0);
}

void Catalogue::setMeta(const std::string& key, const std::string& value) {
    Transaction t(*this);
    Statement s(db, "INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)", fileName);
    s.bind(1, key).bind(2, value);
    s.step();
    t.commit();
}

std::int64_t Catalogue::claimVideo(const std::string& path) {
    Transaction t(*this);
    Statement find(db, "SELECT id FROM videos WHERE path = ?", fileName);
    find.bind(1, path);
    if (find.step()) return find.integer(0);
    Statement insert(db, "INSERT INTO videos (path, state) VALUES (?, 'pending')", fileName);
    insert.bind(1, path);
    insert.step();
    const std::int64_t id = sqlite3_last_insert_rowid(db);
    t.commit();
    return id;
}

void Catalogue::recordAnalysed(const CatalogueVideo& v, const std::string& shardFile, std::int64_t shardBytes) {
    recordAnalysed(std::vector<CatalogueVideo>{v}, shardFile, shardBytes);
}

void Catalogue::recordAnalysed(const std::vector<CatalogueVideo>& videos, const std::string& shardFile,
                               std::int64_t shardBytes) {
    Transaction t(*this);
    Statement shard(db, "INSERT INTO shards (file, bytes) VALUES (?, ?)", fileName);
    shard.bind(1, shardFile).bind(2, shardBytes);
    shard.step();
    const std::int64_t shardId = sqlite3_last_insert_rowid(db);
    for (const CatalogueVideo& v : videos) {
        Statement video(db,
                        "UPDATE videos SET size = ?, mtime_ns = ?, digest = ?, duration = ?, fps = ?, frames = ?, "
                        "samples = ?, state = 'done', error = '', shard = ? WHERE id = ?",
                        fileName);
        video.bind(1, v.size).bind(2, v.mtimeNs).bind(3, v.digest).bind(4, v.duration).bind(5, v.fps);
        video.bind(6, v.frames).bind(7, v.samples).bind(8, shardId).bind(9, v.id);
        video.step();
    }
    t.commit();
}

std::int64_t Catalogue::nextVideoId() const {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    Statement s(db, "SELECT COALESCE(MAX(id), 0) + 1 FROM videos", fileName);
    s.step();
    return s.integer(0);
}

void Catalogue::recordMerged(const std::vector<CatalogueVideo>& videos, const std::string& shardFile,
                             std::int64_t shardBytes) {
    Transaction t(*this);
    Statement shard(db, "INSERT INTO shards (file, bytes) VALUES (?, ?)", fileName);
    shard.bind(1, shardFile).bind(2, shardBytes);
    shard.step();
    const std::int64_t shardId = sqlite3_last_insert_rowid(db);
    for (const CatalogueVideo& v : videos) {
        // A known path keeps its row and id; the INSERT then finds the id taken and does nothing.
        Statement make(db, "INSERT OR IGNORE INTO videos (id, path) VALUES (?, ?)", fileName);
        make.bind(1, v.id).bind(2, v.path);
        make.step();
        Statement video(db,
                        "UPDATE videos SET size = ?, mtime_ns = ?, digest = ?, duration = ?, fps = ?, frames = ?, "
                        "samples = ?, state = 'done', error = '', shard = ? WHERE id = ? AND path = ?",
                        fileName);
        video.bind(1, v.size).bind(2, v.mtimeNs).bind(3, v.digest).bind(4, v.duration).bind(5, v.fps);
        video.bind(6, v.frames).bind(7, v.samples).bind(8, shardId).bind(9, v.id).bind(10, v.path);
        video.step();
        if (sqlite3_changes(db) != 1)
            CV_Error(cv::Error::StsError, "Cannot record the video " + v.path + " in the catalogue " + fileName +
                                              ": its row is not where the merge expected it.");
    }
    t.commit();
}

void Catalogue::recordFailure(std::int64_t id, std::int64_t size, std::int64_t mtimeNs, const std::string& error) {
    Transaction t(*this);
    // A video that fails now keeps no samples of an older content.
    Statement s(db, "UPDATE videos SET size = ?, mtime_ns = ?, state = 'failed', error = ?, shard = NULL WHERE id = ?",
                fileName);
    s.bind(1, size).bind(2, mtimeNs).bind(3, error).bind(4, id);
    s.step();
    t.commit();
}

void Catalogue::recordUnchanged(std::int64_t id, std::int64_t size, std::int64_t mtimeNs) {
    Transaction t(*this);
    Statement s(db, "UPDATE videos SET size = ?, mtime_ns = ? WHERE id = ?", fileName);
    s.bind(1, size).bind(2, mtimeNs).bind(3, id);
    s.step();
    t.commit();
}

void Catalogue::removeVideos(const std::vector<std::int64_t>& ids) {
    Transaction t(*this);
    for (std::int64_t id : ids) {
        Statement s(db, "DELETE FROM videos WHERE id = ?", fileName);
        s.bind(1, id);
        s.step();
    }
    t.commit();
}

void Catalogue::recordDamaged(const std::vector<std::int64_t>& ids, const std::string& error) {
    Transaction t(*this);
    for (std::int64_t id : ids) {
        Statement s(db, "UPDATE videos SET state = 'damaged', error = ? WHERE id = ? AND shard IS NOT NULL", fileName);
        s.bind(1, error).bind(2, id);
        s.step();
    }
    t.commit();
}

void Catalogue::recordSalvaged(const std::vector<std::int64_t>& ids, const std::string& shardFile,
                               std::int64_t shardBytes) {
    Transaction t(*this);
    Statement shard(db, "INSERT INTO shards (file, bytes) VALUES (?, ?)", fileName);
    shard.bind(1, shardFile).bind(2, shardBytes);
    shard.step();
    const std::int64_t shardId = sqlite3_last_insert_rowid(db);
    for (std::int64_t id : ids) {
        Statement s(db, "UPDATE videos SET state = 'done', error = '', shard = ? WHERE id = ? AND state = 'damaged'",
                    fileName);
        s.bind(1, shardId).bind(2, id);
        s.step();
    }
    t.commit();
}

void Catalogue::recordReadable(const std::vector<std::int64_t>& ids) {
    Transaction t(*this);
    for (std::int64_t id : ids) {
        Statement s(db, "UPDATE videos SET state = 'done', error = '' WHERE id = ? AND state = 'damaged'", fileName);
        s.bind(1, id);
        s.step();
    }
    t.commit();
}

void Catalogue::replaceShards(const std::vector<std::int64_t>& old, const std::string& mergedFile,
                              std::int64_t mergedBytes, const std::vector<std::int64_t>& movedVideos) {
    Transaction t(*this);
    std::int64_t merged = 0;
    if (!mergedFile.empty()) {
        Statement insert(db, "INSERT INTO shards (file, bytes) VALUES (?, ?)", fileName);
        insert.bind(1, mergedFile).bind(2, mergedBytes);
        insert.step();
        merged = sqlite3_last_insert_rowid(db);
    }
    for (std::int64_t id : movedVideos) {
        Statement s(db, "UPDATE videos SET shard = ? WHERE id = ?", fileName);
        s.bind(1, merged).bind(2, id);
        s.step();
    }
    for (std::int64_t id : old) {
        Statement kept(db, "SELECT COUNT(*) FROM videos WHERE shard = ? AND state IN ('done', 'damaged')", fileName);
        kept.bind(1, id);
        if (kept.step() && kept.integer(0) > 0)
            CV_Error(cv::Error::StsError, "Catalogue " + fileName + ": shard " + std::to_string(id) +
                                              " still holds videos that were not moved; nothing was changed.");
        Statement s(db, "UPDATE videos SET shard = NULL WHERE shard = ?", fileName);
        s.bind(1, id);
        s.step();
        Statement d(db, "DELETE FROM shards WHERE id = ?", fileName);
        d.bind(1, id);
        d.step();
    }
    t.commit();
}

}  // namespace tessaly
