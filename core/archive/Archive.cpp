#include "archive/Archive.h"

#include "archive/Checksum.h"
#include "archive/Shard.h"
#include "archive/VideoRecord.h"
#include "analysis/VideoAnalysis.h"
#include "methods/robust/RobustComparison.h"
#include "util/AtomicFile.h"
#include "video/DecoderThreadShare.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/core.hpp>

namespace fs = std::filesystem;

namespace tessaly {

const char* const ARCHIVE_CATALOGUE_FILE = "catalogue.sqlite";
const char* const ARCHIVE_SHARDS_FOLDER = "shards";

namespace {

const char* const LOCK_FILE = "lock";

const std::set<std::string>& videoEndings() {
    static const std::set<std::string> endings = {".mp4", ".m4v", ".mkv", ".webm", ".avi", ".mov", ".mpg", ".mpeg",
                                                  ".ts",  ".mts", ".m2ts", ".wmv", ".flv", ".3gp", ".ogv", ".mxf",
                                                  ".vob", ".yml", ".xml"};
    return endings;
}

bool looksLikeVideo(const fs::path& path) {
    std::string ending = path.extension().string();
    std::transform(ending.begin(), ending.end(), ending.begin(), [](unsigned char c) { return std::tolower(c); });
    return videoEndings().count(ending) > 0;
}

std::string messageOf(const std::exception& e) {
    if (const auto* cvError = dynamic_cast<const cv::Exception*>(&e)) return cvError->err;
    return e.what();
}

struct FileState {
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
};

bool statFile(const std::string& path, FileState& state) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    state.size = info.st_size;
    state.mtimeNs = std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return true;
}

std::string freshShardName(const char* prefix) {
    static std::mutex mutex;
    static std::mt19937_64 random{std::random_device{}()};
    std::lock_guard<std::mutex> lock(mutex);
    char name[64];
    std::snprintf(name, sizeof name, "%s%016llx.shard", prefix, static_cast<unsigned long long>(random()));
    return name;
}

// Shard files the catalogue does not name are what a killed add or merge left behind.
void removeOrphans(const Archive& archive) {
    std::set<std::string> known;
    for (const CatalogueShard& shard : archive.catalogue().shards()) known.insert(shard.file);
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(archive.shardPath(""), error))
        if (!known.count(entry.path().filename().string())) fs::remove(entry.path(), error);
}

// One video to analyse.
struct Job {
    std::string path;
    std::int64_t id = 0;
    FileState state;
};

class AddRun {
public:
    AddRun(Archive& archive, const AddOptions& options) : archive(archive), options(options) {}

    AddSummary run(const std::vector<std::string>& inputs) {
        std::vector<AddEvent> problems;
        const std::vector<std::string> files = collectVideoFiles(inputs, problems);
        for (const AddEvent& problem : problems) report(problem);
        for (const std::string& file : files) plan(file);
        progress.filesTotal = jobs.size();
        showProgress();
        analyseAll();
        reportMissing();
        if (fatal) std::rethrow_exception(fatal);
        return summary;
    }

private:
    void report(const AddEvent& event) {
        std::lock_guard<std::mutex> lock(mutex);
        switch (event.kind) {
            case AddEvent::Kind::Analysed:
                ++summary.analysed;
                summary.videoSecondsAnalysed += event.seconds;
                break;
            case AddEvent::Kind::Unchanged: ++summary.unchanged; break;
            case AddEvent::Kind::Failed: ++summary.failed; break;
            case AddEvent::Kind::Missing: ++summary.missing; break;
            case AddEvent::Kind::Warning: break;
        }
        if (options.onEvent) options.onEvent(event);
    }

    void showProgress() {
        if (options.onProgress) options.onProgress(progress);
    }

    // Decides whether a file needs analysing: new, changed in content, or failed before.
    void plan(const std::string& file) {
        FileState state;
        if (!statFile(file, state)) {
            report({AddEvent::Kind::Failed, file, "Cannot read the file: " + std::string(std::strerror(errno)) + ".", 0});
            return;
        }
        const std::optional<CatalogueVideo> known = archive.catalogue().videoByPath(file);
        if (known && known->state == VideoState::Done) {
            if (known->size == state.size && known->mtimeNs == state.mtimeNs) {
                report({AddEvent::Kind::Unchanged, file, "", 0});
                return;
            }
            // Touched or copied over with the same bytes: nothing to analyse again.
            if (known->size == state.size && digestOrEmpty(file) == known->digest) {
                archive.catalogue().recordUnchanged(known->id, state.size, state.mtimeNs);
                report({AddEvent::Kind::Unchanged, file, "", 0});
                return;
            }
        }
        jobs.push_back({file, 0, state});
        progress.bytesTotal += static_cast<std::uint64_t>(state.size);
    }

    static std::string digestOrEmpty(const std::string& file) {
        try {
            return fileDigest(file);
        } catch (const cv::Exception&) {
            return "";
        }
    }

    void analyseAll() {
        const int workers = std::max(1, std::min<int>(options.jobs, static_cast<int>(jobs.size())));
        // One video per worker, each decoded with its share of the cores.
        const int decoderThreads = workers > 1 ? std::max(1, cv::getNumberOfCPUs() / workers) : 0;
        const auto shareAndWork = [this, decoderThreads] {
            const DecoderThreadShare share(decoderThreads);
            work();
        };
        std::vector<std::thread> threads;
        for (int i = 1; i < workers; ++i) threads.emplace_back(shareAndWork);
        shareAndWork();
        for (std::thread& t : threads) t.join();
    }

    bool stopping() const { return fatal != nullptr || (options.cancel && options.cancel->load()); }

    void work() {
        for (;;) {
            Job job;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stopping() || next >= jobs.size()) return;
                job = jobs[next++];
            }
            analyseOne(job);
        }
    }

    void analyseOne(Job& job) {
        VideoRecord record;
        CatalogueVideo video;
        std::string warning;
        try {
            job.id = archive.catalogue().claimVideo(job.path);
            video.id = job.id;
            video.path = job.path;
            video.size = job.state.size;
            video.mtimeNs = job.state.mtimeNs;
            video.digest = fileDigest(job.path);
            // The walk's warnings are those `analyze` shows for the same file.
            const VideoAnalysis analysis = analyseFile(job.path, *makeRobustDataSource());
            warning = analysis.shortReadWarning();
            record = recordFromData(*analysis.data, static_cast<std::uint64_t>(job.id));
        } catch (const std::exception& e) {
            fail(job, messageOf(e));
            return;
        }
        try {
            store(video, record);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!fatal) fatal = std::current_exception();
            return;
        }
        report({AddEvent::Kind::Analysed, job.path, "", record.durationSeconds()});
        if (!warning.empty()) report({AddEvent::Kind::Warning, job.path, warning, 0});
        std::lock_guard<std::mutex> lock(mutex);
        ++progress.filesDone;
        progress.bytesDone += static_cast<std::uint64_t>(job.state.size);
        progress.videoSecondsDone += record.durationSeconds();
        showProgress();
    }

    void fail(const Job& job, const std::string& message) {
        try {
            if (job.id != 0) archive.catalogue().recordFailure(job.id, job.state.size, job.state.mtimeNs, message);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!fatal) fatal = std::current_exception();
        }
        report({AddEvent::Kind::Failed, job.path, message, 0});
        std::lock_guard<std::mutex> lock(mutex);
        ++progress.filesDone;
        progress.bytesDone += static_cast<std::uint64_t>(job.state.size);
        showProgress();
    }

    // The video's own small shard goes to disk first, then one transaction names it: a kill
    // between the two leaves a file that the next writer removes.
    void store(CatalogueVideo& video, const VideoRecord& record) {
        video.duration = record.durationSeconds();
        video.fps = record.meta.fps;
        video.frames = record.meta.length;
        video.samples = static_cast<std::int64_t>(record.samples.size());
        const std::string name = freshShardName("v");
        const std::string bytes = encodeShard({record});
        writeFileAtomically(archive.shardPath(name), bytes, "the shard " + archive.shardPath(name));
        try {
            archive.catalogue().recordAnalysed(video, name, static_cast<std::int64_t>(bytes.size()));
        } catch (...) {
            ::unlink(archive.shardPath(name).c_str());
            throw;
        }
    }

    void reportMissing() {
        for (const CatalogueVideo& video : archive.catalogue().videos()) {
            FileState state;
            if (video.state == VideoState::Done && !statFile(video.path, state))
                report({AddEvent::Kind::Missing, video.path, "The file is gone; its samples stay searchable.", 0});
        }
    }

    Archive& archive;
    const AddOptions& options;
    std::vector<Job> jobs;
    std::size_t next = 0;
    std::mutex mutex;
    AddSummary summary;
    AddProgress progress;
    std::exception_ptr fatal;
};

}  // namespace

std::string catalogueName(const std::string& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) return path;
    return absolute.lexically_normal().string();
}

void createArchive(const std::string& folder) {
    std::error_code error;
    if (fs::exists(folder, error)) {
        if (!fs::is_directory(folder, error))
            CV_Error(cv::Error::StsError, "Cannot create the archive " + folder + ": a file of that name exists.");
        if (!fs::is_empty(folder, error))
            CV_Error(cv::Error::StsError,
                     "Cannot create the archive " + folder + ": the folder exists and is not empty.");
    } else if (!fs::create_directories(folder, error)) {
        CV_Error(cv::Error::StsError, "Cannot create the archive " + folder + ": " + error.message() + ".");
    }
    if (!fs::create_directory(fs::path(folder) / ARCHIVE_SHARDS_FOLDER, error) && error)
        CV_Error(cv::Error::StsError, "Cannot create the archive " + folder + ": " + error.message() + ".");
    Catalogue::create((fs::path(folder) / ARCHIVE_CATALOGUE_FILE).string());
}

Archive::Archive(const std::string& folder, bool writable) : root(folder) {
    std::error_code error;
    if (!fs::is_directory(folder, error))
        throw ArchiveOpenError(ArchiveOpenError::Reason::NoFolder, folder + " is not an archive: there is no such folder.");
    const fs::path catalogueFile = fs::path(folder) / ARCHIVE_CATALOGUE_FILE;
    if (!fs::exists(catalogueFile, error) || !fs::is_directory(fs::path(folder) / ARCHIVE_SHARDS_FOLDER, error))
        throw ArchiveOpenError(ArchiveOpenError::Reason::NotAnArchive,
                               folder + " is not an archive (it has no " + ARCHIVE_CATALOGUE_FILE + " and " +
                                   ARCHIVE_SHARDS_FOLDER + " folder); make one with `tessaly-cli archive create`.");
    cat = std::make_unique<Catalogue>(catalogueFile.string(), writable);
}

std::string Archive::shardPath(const std::string& file) const {
    return (fs::path(root) / ARCHIVE_SHARDS_FOLDER / file).string();
}

ArchiveLock::ArchiveLock(const std::string& folder) {
    const std::string path = (fs::path(folder) / LOCK_FILE).string();
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) CV_Error(cv::Error::StsError, "Cannot lock the archive " + folder + ": " + std::strerror(errno) + ".");
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        CV_Error(cv::Error::StsError, "Another process is changing the archive " + folder +
                                          " (add or remove); try again when it has finished.");
    }
}

ArchiveLock::~ArchiveLock() {
    if (fd >= 0) ::close(fd);
}

std::vector<std::string> collectVideoFiles(const std::vector<std::string>& inputs, std::vector<AddEvent>& problems) {
    std::vector<std::string> files;
    for (const std::string& input : inputs) {
        std::error_code error;
        const fs::file_status status = fs::status(input, error);
        if (fs::is_directory(status)) {
            std::vector<std::string> found;
            for (auto it = fs::recursive_directory_iterator(input, fs::directory_options::skip_permission_denied, error);
                 !error && it != fs::recursive_directory_iterator(); it.increment(error))
                if (it->is_regular_file(error) && looksLikeVideo(it->path())) found.push_back(catalogueName(it->path()));
            std::sort(found.begin(), found.end());
            files.insert(files.end(), found.begin(), found.end());
        } else if (fs::exists(status)) {
            files.push_back(catalogueName(input));
        } else {
            problems.push_back({AddEvent::Kind::Failed, input, "No such file or folder.", 0});
        }
    }
    std::vector<std::string> unique;
    std::set<std::string> seen;
    for (const std::string& f : files)
        if (seen.insert(f).second) unique.push_back(f);
    return unique;
}

AddSummary addToArchive(Archive& archive, const std::vector<std::string>& inputs, const AddOptions& options) {
    removeOrphans(archive);
    AddRun run(archive, options);
    const AddSummary summary = run.run(inputs);
    compactArchive(archive, options.shardTargetBytes);
    return summary;
}

std::vector<std::string> removeFromArchive(Archive& archive, const std::vector<std::string>& paths) {
    std::vector<std::string> unknown;
    std::vector<std::int64_t> ids;
    for (const std::string& path : paths) {
        std::optional<CatalogueVideo> video = archive.catalogue().videoByPath(catalogueName(path));
        if (!video) video = archive.catalogue().videoByPath(path);
        if (video)
            ids.push_back(video->id);
        else
            unknown.push_back(path);
    }
    archive.catalogue().removeVideos(ids);
    return unknown;
}

namespace {

// A shard with live videos, what of it is still live, and whether it must be rewritten.
struct ShardToKeep {
    CatalogueShard shard;
    std::set<std::int64_t> live;
    std::uint64_t liveBytes = 0;
    bool deadHeavy = false;
};

// How much of the shard its live videos take. A shard whose table cannot be read is left as it
// is: a search reports it, and rewriting it could only lose what is still readable.
ShardToKeep weigh(const Archive& archive, const CatalogueShard& shard, std::set<std::int64_t> live,
                  double maxDeadShare) {
    ShardToKeep kept{shard, std::move(live), static_cast<std::uint64_t>(shard.bytes), false};
    try {
        ShardReader reader(archive.shardPath(shard.file));
        std::uint64_t all = 0, liveBytes = 0;
        for (std::size_t k = 0; k < reader.videoCount(); ++k) {
            all += reader.videoBytesAt(k);
            if (kept.live.count(static_cast<std::int64_t>(reader.videoIdAt(k)))) liveBytes += reader.videoBytesAt(k);
        }
        kept.liveBytes = liveBytes;
        kept.deadHeavy = all > 0 && double(all - liveBytes) > maxDeadShare * double(all);
    } catch (const cv::Exception&) {
    }
    return kept;
}

// Writes the live videos of `group` into one new shard that replaces them all.
void rewriteShards(Archive& archive, const std::vector<ShardToKeep>& group) {
    std::vector<VideoRecord> records;
    std::vector<std::int64_t> moved, old;
    for (const ShardToKeep& kept : group) {
        old.push_back(kept.shard.id);
        try {
            ShardReader reader(archive.shardPath(kept.shard.file));
            for (std::size_t k = 0; k < reader.videoCount(); ++k) {
                const auto id = static_cast<std::int64_t>(reader.videoIdAt(k));
                VideoRecord record;
                std::string problem;
                if (kept.live.count(id) && reader.record(k, record, problem)) {
                    records.push_back(std::move(record));
                    moved.push_back(id);
                }
            }
        } catch (const cv::Exception&) {
            // Its videos become pending and the next add analyses them again.
        }
    }
    const std::string name = freshShardName("m");
    const std::string encoded = encodeShard(records);
    writeFileAtomically(archive.shardPath(name), encoded, "the shard " + archive.shardPath(name));
    archive.catalogue().replaceShards(old, name, static_cast<std::int64_t>(encoded.size()), moved);
}

}  // namespace

void compactArchive(Archive& archive, std::uint64_t shardTargetBytes, double maxDeadShare) {
    removeOrphans(archive);
    std::map<std::int64_t, std::set<std::int64_t>> live;  // shard -> videos
    for (const CatalogueVideo& v : archive.catalogue().videos())
        if (v.state == VideoState::Done && v.shard != 0) live[v.shard].insert(v.id);

    std::vector<ShardToKeep> rewrite;
    std::vector<std::int64_t> empty;
    for (const CatalogueShard& shard : archive.catalogue().shards()) {
        if (!live.count(shard.id)) {
            empty.push_back(shard.id);
            continue;
        }
        ShardToKeep kept = weigh(archive, shard, live[shard.id], maxDeadShare);
        if (kept.deadHeavy || static_cast<std::uint64_t>(shard.bytes) < shardTargetBytes / 2)
            rewrite.push_back(std::move(kept));
    }
    if (!empty.empty()) archive.catalogue().replaceShards(empty, "", 0, {});

    // Groups of live content up to the target size each, written one group at a time. A group of
    // one small shard with nothing dead in it stays as it is.
    std::size_t i = 0;
    while (i < rewrite.size()) {
        std::vector<ShardToKeep> group;
        std::uint64_t bytes = 0;
        while (i < rewrite.size() && (group.empty() || bytes + rewrite[i].liveBytes <= shardTargetBytes)) {
            bytes += rewrite[i].liveBytes;
            group.push_back(rewrite[i++]);
        }
        if (group.size() >= 2 || group.front().deadHeavy) rewriteShards(archive, group);
    }
    removeOrphans(archive);
}

}  // namespace tessaly
