#include "archive/Archive.h"

#include "archive/ArchiveCheck.h"
#include "archive/Checksum.h"
#include "archive/Shard.h"
#include "archive/VideoRecord.h"
#include "analysis/VideoAnalysis.h"
#include "methods/robust/RobustComparison.h"
#include "util/AtomicFile.h"
#include "util/ParallelFor.h"
#include "video/DecoderThreadShare.h"
#include "util/Failure.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <mutex>
#include <random>
#include <set>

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

// What a path that is no regular file is, in a few words.
std::string kindOfSpecialFile(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// False with `problem` saying why, when the path names no regular file that can be looked at.
bool statFile(const std::string& path, FileState& state, std::string* problem = nullptr) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        if (problem) *problem = "Cannot read the file: " + std::string(std::strerror(errno)) + ".";
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        if (problem) *problem = "Not a video file: it is " + kindOfSpecialFile(info.st_mode) + ".";
        return false;
    }
    state.size = info.st_size;
    state.mtimeNs = std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return true;
}

bool sourceExists(const std::string& path) {
    FileState state;
    return statFile(path, state);
}

class AddRun {
public:
    AddRun(Archive& archive, const AddOptions& options) : archive(archive), options(options) {}

    AddSummary run(const std::vector<std::string>& inputs, const ArchiveCheck& check) {
        std::vector<AddEvent> problems;
        const std::vector<std::string> files = collectVideoFiles(inputs, problems);
        for (const AddEvent& problem : problems) report(problem);
        reportCheck(check, std::set<std::string>(files.begin(), files.end()));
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
            case AddEvent::Kind::Damaged:
            case AddEvent::Kind::Recovered:
            case AddEvent::Kind::Warning: break;
            case AddEvent::Kind::Problem: ++summary.problems; break;
        }
        if (options.onEvent) options.onEvent(event);
    }

    void showProgress() {
        if (options.onProgress) options.onProgress(progress);
    }

    // What the check before the add found: damaged videos among the files named are analysed
    // again (plan() takes them as changed); the others are named, with what would mend them.
    void reportCheck(const ArchiveCheck& check, const std::set<std::string>& named) {
        for (const ArchiveFinding& f : check.findings) {
            if (f.kind == ArchiveFinding::Kind::Unreachable) report({AddEvent::Kind::Problem, f.path, f.message, 0});
            if (f.kind != ArchiveFinding::Kind::Damaged) continue;
            if (named.count(f.path) && sourceExists(f.path)) {
                report({AddEvent::Kind::Damaged, f.path, f.message + " It is analysed again.", 0});
                continue;
            }
            ++summary.damaged;
            report({AddEvent::Kind::Damaged, f.path,
                    f.message + (sourceExists(f.path)
                                     ? " `tessaly-cli archive repair` analyses it again."
                                     : " Its file is gone: put the shard back from a copy, or remove the video."),
                    0});
        }
    }

    // Decides whether a file needs analysing: new, changed in content, damaged, or failed before.
    void plan(const std::string& file) {
        FileState state;
        std::string problem;
        if (!statFile(file, state, &problem)) {
            report({AddEvent::Kind::Failed, file, problem, 0});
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
        jobs.push_back({file, 0, state.size, state.mtimeNs});
        progress.bytesTotal += static_cast<std::uint64_t>(state.size);
    }

    static std::string digestOrEmpty(const std::string& file) {
        try {
            return fileDigest(file);
        } catch (const cv::Exception&) {
            return "";
        }
    }

    // The largest files first, so that the last ones to finish are short and the workers
    // finish together; a file's size is known without opening it and follows its duration
    // closely enough among the videos of one collection.
    void analyseAll() {
        std::stable_sort(jobs.begin(), jobs.end(),
                         [](const PlannedFile& a, const PlannedFile& b) { return a.size > b.size; });
        const auto claim = [this](std::size_t i) { return claimFile(jobs[i]); };
        const auto finished = [this](std::size_t i, AnalysedFile result) { finish(jobs[i], std::move(result)); };
        if (options.analyser)
            options.analyser(jobs, claim, finished);
        else
            analyseHere(claim, finished);
    }

    void analyseHere(const std::function<bool(std::size_t)>& claim,
                     const std::function<void(std::size_t, AnalysedFile)>& finished) {
        const int workers = std::max(1, std::min<int>(options.jobs, static_cast<int>(jobs.size())));
        // One video per worker, each decoded with its share of the cores.
        const int decoderThreads = workers > 1 ? std::max(1, cv::getNumberOfCPUs() / workers) : 0;
        // The share is set on each worker's own thread, once, before its first video.
        const auto share = [decoderThreads](int) { return DecoderThreadShare(decoderThreads); };
        parallelForWithState(jobs.size(), workers, share, [&](std::size_t i, DecoderThreadShare&) {
            if (claim(i)) finished(i, analyseVideoFile(jobs[i]));
        });
    }

    bool stopping() const { return fatal != nullptr || (options.cancel && options.cancel->load()); }

    // Gives the file its row, a pending one when new; false when the add is stopping. The
    // catalogue failing (a full disk) ends the add: every further file would fail alike.
    bool claimFile(PlannedFile& file) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping()) return false;
        }
        try {
            const std::int64_t id = archive.catalogue().claimVideo(file.path);
            std::lock_guard<std::mutex> lock(mutex);
            file.id = id;
        } catch (...) {
            giveUp();
            return false;
        }
        return true;
    }

    // Stores one file's result: its shard and row, or its failure.
    void finish(const PlannedFile& file, AnalysedFile result) {
        if (!result.failure.empty()) return fail(file, result.failure);
        CatalogueVideo video;
        video.id = file.id;
        video.path = file.path;
        video.size = file.size;
        video.mtimeNs = file.mtimeNs;
        video.digest = result.digest;
        result.record.videoId = static_cast<std::uint64_t>(file.id);
        try {
            store(video, result.record);
        } catch (...) {
            giveUp();
            return;
        }
        report({AddEvent::Kind::Analysed, file.path, "", result.record.durationSeconds()});
        if (!result.warning.empty()) report({AddEvent::Kind::Warning, file.path, result.warning, 0});
        std::lock_guard<std::mutex> lock(mutex);
        ++progress.filesDone;
        progress.bytesDone += static_cast<std::uint64_t>(file.size);
        progress.videoSecondsDone += result.record.durationSeconds();
        showProgress();
    }

    // Keeps the first failure to write the archive; the workers stop taking files.
    void giveUp() {
        std::lock_guard<std::mutex> lock(mutex);
        if (!fatal) fatal = std::current_exception();
    }

    void fail(const PlannedFile& file, const std::string& message) {
        try {
            if (file.id != 0) archive.catalogue().recordFailure(file.id, file.size, file.mtimeNs, message);
        } catch (...) {
            giveUp();
            return;
        }
        report({AddEvent::Kind::Failed, file.path, message, 0});
        std::lock_guard<std::mutex> lock(mutex);
        ++progress.filesDone;
        progress.bytesDone += static_cast<std::uint64_t>(file.size);
        showProgress();
    }

    // The video's own small shard goes to disk first, then one transaction names it: a kill
    // between the two leaves a file that the next writer removes.
    void store(CatalogueVideo& video, const VideoRecord& record) {
        video.duration = record.durationSeconds();
        video.fps = record.meta.fps;
        video.frames = record.meta.length;
        video.samples = static_cast<std::int64_t>(record.samples.size());
        const std::string name = freshShardName('v');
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
    std::vector<PlannedFile> jobs;
    std::mutex mutex;
    AddSummary summary;
    AddProgress progress;
    std::exception_ptr fatal;
};

}  // namespace

AnalysedFile analyseVideoFile(const PlannedFile& file) {
    AnalysedFile result;
    try {
        result.digest = fileDigest(file.path);
        // The walk's warnings are those `analyze` shows for the same file.
        const VideoAnalysis analysis = analyseFile(file.path, *makeRobustDataSource());
        result.warning = analysis.shortReadWarning();
        result.record = recordFromData(*analysis.data, static_cast<std::uint64_t>(file.id));
    } catch (const std::exception& e) {
        result.failure = messageOf(e);
        if (result.failure.empty()) result.failure = "The video could not be analysed.";
    }
    return result;
}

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
            TESSALY_FAIL(cv::Error::StsError, FailureKind::ArchivePathIsFile, {{"archive", folder}});
        if (!fs::is_empty(folder, error))
            TESSALY_FAIL(cv::Error::StsError, FailureKind::ArchiveFolderNotEmpty, {{"archive", folder}});
    } else if (!fs::create_directories(folder, error)) {
        TESSALY_FAIL(cv::Error::StsError, FailureKind::ArchiveNotCreated,
                     {{"archive", folder}, {"reason", error.message()}});
    }
    if (!fs::create_directory(fs::path(folder) / ARCHIVE_SHARDS_FOLDER, error) && error)
        TESSALY_FAIL(cv::Error::StsError, FailureKind::ArchiveNotCreated,
                     {{"archive", folder}, {"reason", error.message()}});
    Catalogue::create((fs::path(folder) / ARCHIVE_CATALOGUE_FILE).string());
}

Archive::Archive(const std::string& folder, bool writable) : root(folder) {
    std::error_code error;
    if (!fs::is_directory(folder, error))
        throw ArchiveOpenError(ArchiveOpenError::Reason::NoFolder,
                               Failure(FailureKind::ArchiveFolderMissing, {{"archive", folder}}));
    const fs::path catalogueFile = fs::path(folder) / ARCHIVE_CATALOGUE_FILE;
    if (!fs::exists(catalogueFile, error) || !fs::is_directory(fs::path(folder) / ARCHIVE_SHARDS_FOLDER, error))
        throw ArchiveOpenError(ArchiveOpenError::Reason::NotAnArchive,
                               Failure(FailureKind::ArchiveFolderNotArchive,
                                       {{"archive", folder},
                                        {"catalogueFile", ARCHIVE_CATALOGUE_FILE},
                                        {"shardsFolder", ARCHIVE_SHARDS_FOLDER}}));
    cat = std::make_unique<Catalogue>(catalogueFile.string(), writable);
}

std::string Archive::shardPath(const std::string& file) const {
    return (fs::path(root) / ARCHIVE_SHARDS_FOLDER / file).string();
}

ArchiveLock::ArchiveLock(const std::string& folder) {
    const std::string path = (fs::path(folder) / LOCK_FILE).string();
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) TESSALY_FAIL(cv::Error::StsError, FailureKind::ArchiveNotLocked,
                             {{"archive", folder}, {"reason", std::strerror(errno)}});
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        TESSALY_FAIL(cv::Error::StsError, FailureKind::ArchiveBusy, {{"archive", folder}});
    }
}

ArchiveLock::~ArchiveLock() {
    if (fd >= 0) ::close(fd);
}

namespace {

// Walks a folder for video files, depth first; a folder that cannot be read is named in
// `problems` and the walk goes on with the rest. Links to folders are not followed, so a link
// loop cannot trap the walk.
void walkFolder(const fs::path& folder, std::vector<std::string>& found, std::vector<AddEvent>& problems) {
    std::error_code error;
    fs::directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error)) {
        std::error_code statError;
        const fs::file_status own = it->symlink_status(statError);
        if (fs::is_directory(own)) {
            walkFolder(it->path(), found, problems);
        } else if (looksLikeVideo(it->path()) && fs::is_regular_file(it->status(statError))) {
            found.push_back(catalogueName(it->path()));
        }
    }
    if (error)
        problems.push_back({AddEvent::Kind::Failed, folder.string(), "Cannot read the folder: " + error.message() + ".", 0});
}

}  // namespace

std::vector<std::string> collectVideoFiles(const std::vector<std::string>& inputs, std::vector<AddEvent>& problems) {
    std::vector<std::string> files;
    for (const std::string& input : inputs) {
        std::error_code error;
        const fs::file_status status = fs::status(input, error);
        if (fs::is_directory(status)) {
            std::vector<std::string> found;
            walkFolder(input, found, problems);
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

namespace {

// The compaction that ends every add: its problems are the add's, less the shards the check
// before the add has named already.
void compactAfterAdd(Archive& archive, const AddOptions& options, const ArchiveCheck& check, AddSummary& summary) {
    std::vector<std::string> named;
    for (const ArchiveFinding& f : check.findings)
        if (f.kind == ArchiveFinding::Kind::Unreachable) named.push_back("Shard " + f.path + " ");
    compactArchive(archive, options.shardTargetBytes, MAX_DEAD_SHARE, [&](const std::string& problem) {
        for (const std::string& prefix : named)
            if (problem.compare(0, prefix.size(), prefix) == 0) return;
        ++summary.problems;
        if (options.onEvent) options.onEvent({AddEvent::Kind::Problem, archive.shardPath(""), problem, 0});
    });
}

}  // namespace

AddSummary addToArchive(Archive& archive, const std::vector<std::string>& inputs, const AddOptions& options) {
    removeOrphans(archive);
    const ArchiveCheck check = checkArchive(archive, false);
    recordCheck(archive, check);
    AddRun run(archive, options);
    AddSummary summary = run.run(inputs, check);
    compactAfterAdd(archive, options, check, summary);
    return summary;
}

namespace {

// A damaged video's record recovered from a shard whose head or table no longer reads.
struct Recovered {
    std::int64_t id;
    ShardReader::StoredParts parts;
};

// Whether the parts are a whole record of the video as the catalogue knows it.
bool isWholeRecordOf(const ShardReader::StoredParts& parts, const CatalogueVideo& video) {
    try {
        const VideoRecord record = decodeRecord(parts.detail, parts.detailBytes, parts.videoId);
        return record.samples.size() == parts.samples && static_cast<std::int64_t>(parts.samples) == video.samples;
    } catch (const cv::Exception&) {
        return false;
    }
}

// Damaged videos whose samples are still whole in a shard whose head or table is not (looked
// for in their own shard and in the shards no video is known to use) are copied into a shard of
// their own and are done again, without analysing anything: their files may be gone. Returns
// the ids recovered.
std::set<std::int64_t> salvageDamaged(Archive& archive) {
    std::map<std::int64_t, CatalogueVideo> damaged;
    std::set<std::int64_t> used, places;
    for (const CatalogueVideo& v : archive.catalogue().videos()) {
        if (v.state == VideoState::Damaged) {
            damaged[v.id] = v;
            places.insert(v.shard);
        }
        if (v.state == VideoState::Done) used.insert(v.shard);
    }
    if (damaged.empty()) return {};
    std::vector<std::unique_ptr<ShardSalvage>> open;
    std::vector<Recovered> recovered;
    std::set<std::int64_t> ids;
    for (const CatalogueShard& shard : archive.catalogue().shards()) {
        if ((!places.count(shard.id) && used.count(shard.id)) || !isPlainShardName(shard.file)) continue;
        try {
            open.push_back(std::make_unique<ShardSalvage>(archive.shardPath(shard.file)));
        } catch (const cv::Exception&) {
            continue;
        }
        for (const ShardReader::StoredParts& parts : open.back()->parts()) {
            const auto id = static_cast<std::int64_t>(parts.videoId);
            const auto video = damaged.find(id);
            if (video != damaged.end() && !ids.count(id) && isWholeRecordOf(parts, video->second)) {
                recovered.push_back({id, parts});
                ids.insert(id);
            }
        }
    }
    if (recovered.empty()) return {};
    const std::string name = freshShardName('m');
    ShardBuilder builder(archive.shardPath(name), recovered.size());
    for (const Recovered& r : recovered) builder.copyIndex(r.parts);
    for (const Recovered& r : recovered) builder.copyDetail(r.parts);
    const std::uint64_t bytes = builder.finish();
    std::vector<std::int64_t> list(ids.begin(), ids.end());
    try {
        archive.catalogue().recordSalvaged(list, name, static_cast<std::int64_t>(bytes));
    } catch (...) {
        ::unlink(archive.shardPath(name).c_str());
        throw;
    }
    return ids;
}

}  // namespace

AddSummary repairArchive(Archive& archive, const AddOptions& options) {
    removeOrphans(archive);
    const ArchiveCheck check = checkArchive(archive, true);
    recordCheck(archive, check);
    const std::set<std::int64_t> salvaged = salvageDamaged(archive);
    std::vector<std::string> again;
    for (const ArchiveFinding& f : check.findings) {
        if (f.kind == ArchiveFinding::Kind::Damaged && salvaged.count(f.videoId)) {
            if (options.onEvent) options.onEvent({AddEvent::Kind::Recovered, f.path, f.message, 0});
            continue;
        }
        if ((f.kind == ArchiveFinding::Kind::Damaged || f.kind == ArchiveFinding::Kind::Incomplete) && sourceExists(f.path))
            again.push_back(f.path);
    }
    ArchiveCheck left = check;
    left.findings.erase(std::remove_if(left.findings.begin(), left.findings.end(),
                                       [&](const ArchiveFinding& f) { return salvaged.count(f.videoId) > 0; }),
                        left.findings.end());
    AddRun run(archive, options);
    AddSummary summary = run.run(again, left);
    compactAfterAdd(archive, options, left, summary);
    return summary;
}

std::uint64_t shardTargetOf(const Archive& archive) {
    const std::optional<std::string> kept = archive.catalogue().meta("shard_bytes");
    if (kept) {
        char* end = nullptr;
        const unsigned long long bytes = std::strtoull(kept->c_str(), &end, 10);
        if (end && *end == '\0' && bytes > 0) return bytes;
    }
    return DEFAULT_SHARD_TARGET_BYTES;
}

void rememberShardTarget(Archive& archive, std::uint64_t bytes) {
    archive.catalogue().setMeta("shard_bytes", std::to_string(bytes));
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

using ProblemSink = std::function<void(const std::string&)>;

// A shard with live videos, what of it is still live, and whether it must be rewritten.
struct ShardToKeep {
    CatalogueShard shard;
    std::set<std::int64_t> live;
    std::uint64_t liveBytes = 0;
    bool deadHeavy = false;
};

// How much of the shard its live videos take; nothing when the shard cannot be read or does
// not hold each of its live videos once: such a shard is left as it is, since rewriting it could
// only lose what is still readable.
std::optional<ShardToKeep> weigh(const Archive& archive, const CatalogueShard& shard, std::set<std::int64_t> live,
                                 double maxDeadShare, const ProblemSink& onProblem) {
    ShardToKeep kept{shard, std::move(live), 0, false};
    try {
        ShardReader reader(archive.shardPath(shard.file));
        std::uint64_t all = 0;
        std::map<std::int64_t, int> seen;
        for (std::size_t k = 0; k < reader.videoCount(); ++k) {
            all += reader.videoBytesAt(k);
            const auto id = static_cast<std::int64_t>(reader.videoIdAt(k));
            if (kept.live.count(id) && ++seen[id] == 1) kept.liveBytes += reader.videoBytesAt(k);
        }
        for (std::int64_t id : kept.live) {
            if (seen[id] == 1) continue;
            if (onProblem)
                onProblem("Shard " + reader.path() + (seen[id] == 0 ? " holds no samples of video " : " lists video ") +
                          std::to_string(id) + (seen[id] == 0 ? "" : " " + std::to_string(seen[id]) + " times") +
                          "; it is left as it is.");
            return std::nullopt;
        }
        kept.deadHeavy = all > 0 && double(all - kept.liveBytes) > maxDeadShare * double(all);
    } catch (const cv::Exception& e) {
        if (onProblem) onProblem(e.err + " It is left as it is.");
        return std::nullopt;
    }
    return kept;
}

// Copies one part of each live video of `group` into `builder`, shard by shard; false with the
// reason when a shard no longer reads as it did when weighed.
bool copyParts(const Archive& archive, const std::vector<ShardToKeep>& group, ShardBuilder& builder, bool index,
               std::string& problem) {
    for (const ShardToKeep& kept : group) {
        try {
            ShardReader reader(archive.shardPath(kept.shard.file));
            for (std::size_t k = 0; k < reader.videoCount(); ++k) {
                if (!kept.live.count(static_cast<std::int64_t>(reader.videoIdAt(k)))) continue;
                ShardReader::StoredParts parts;
                std::string trouble;
                if (!reader.storedParts(k, parts, trouble)) {
                    problem = "Shard " + reader.path() + ": " + trouble + "; it is left as it is.";
                    return false;
                }
                if (index) {
                    builder.copyIndex(parts);
                    reader.releaseIndex(k);
                } else {
                    builder.copyDetail(parts);
                    reader.releaseDetail(k);
                }
            }
        } catch (const cv::Exception& e) {
            problem = e.err + " It is left as it is.";
            return false;
        }
    }
    return true;
}

// Writes the live videos of `group` into one new shard that replaces them all, streamed: one
// video's parts in memory at a time whatever the size of the group.
void rewriteShards(Archive& archive, const std::vector<ShardToKeep>& group, const ProblemSink& onProblem) {
    std::vector<std::int64_t> moved, old;
    for (const ShardToKeep& kept : group) {
        old.push_back(kept.shard.id);
        moved.insert(moved.end(), kept.live.begin(), kept.live.end());
    }
    const std::string name = freshShardName('m');
    std::uint64_t bytes = 0;
    {
        ShardBuilder builder(archive.shardPath(name), moved.size());
        std::string problem;
        if (!copyParts(archive, group, builder, true, problem) || !copyParts(archive, group, builder, false, problem)) {
            if (onProblem) onProblem(problem);
            return;
        }
        bytes = builder.finish();
    }
    try {
        archive.catalogue().replaceShards(old, name, static_cast<std::int64_t>(bytes), moved);
    } catch (...) {
        ::unlink(archive.shardPath(name).c_str());
        throw;
    }
    for (const ShardToKeep& kept : group) ::unlink(archive.shardPath(kept.shard.file).c_str());
}

// What becomes of a shard no video needs any more. One that reads as a shard is deleted, unless it
// still holds samples of a damaged video (the catalogue having lost where they are): then it
// is kept, named as it is. One that begins as a shard but is damaged is renamed NAME.damaged
// (what is damaged may still be worth a look, and that name is one no writer deletes). Anything
// else is left alone and named.
enum class Retirement { Delete, Unname, Keep };

Retirement retirementOf(const Archive& archive, const CatalogueShard& shard, const std::set<std::int64_t>& damaged) {
    if (!isPlainShardName(shard.file)) return Retirement::Keep;
    const std::string path = archive.shardPath(shard.file);
    try {
        ShardReader reader(path);
        for (std::size_t k = 0; k < reader.videoCount(); ++k)
            if (damaged.count(static_cast<std::int64_t>(reader.videoIdAt(k)))) return Retirement::Keep;
        return Retirement::Delete;
    } catch (const ShardError& e) {
        if (e.kind != ShardError::Kind::Damaged) return Retirement::Keep;
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) return Retirement::Unname;
        const bool setAside = hasShardMagic(path) && ::rename(path.c_str(), (path + ".damaged").c_str()) == 0;
        return setAside ? Retirement::Unname : Retirement::Keep;
    } catch (const cv::Exception&) {
        return Retirement::Keep;
    }
}

}  // namespace

void removeOrphans(const Archive& archive) {
    std::set<std::string> known;
    for (const CatalogueShard& shard : archive.catalogue().shards()) known.insert(shard.file);
    std::error_code error;
    bool removed = false;
    for (const fs::directory_entry& entry : fs::directory_iterator(archive.shardPath(""), error)) {
        const std::string name = entry.path().filename().string();
        if (known.count(name)) continue;
        std::error_code statError;
        const bool ownShard = isWriterShardName(name) && fs::is_regular_file(entry.symlink_status(statError)) &&
                              hasShardMagic(entry.path().string());
        if (ownShard || isTemporaryFileName(name)) removed = fs::remove(entry.path(), statError) || removed;
    }
    if (removed) syncFolder(archive.shardPath(""), "the shards folder " + archive.shardPath(""));
}

void compactArchive(Archive& archive, std::uint64_t shardTargetBytes, double maxDeadShare, const ProblemSink& onProblem) {
    removeOrphans(archive);
    std::map<std::int64_t, std::set<std::int64_t>> live;  // shard -> videos
    std::set<std::int64_t> holdsDamaged, damaged;
    for (const CatalogueVideo& v : archive.catalogue().videos()) {
        if (v.state == VideoState::Damaged) damaged.insert(v.id);
        if (v.shard == 0) continue;
        if (v.state == VideoState::Done) live[v.shard].insert(v.id);
        if (v.state == VideoState::Damaged) holdsDamaged.insert(v.shard);
    }

    std::vector<ShardToKeep> rewrite;
    std::vector<CatalogueShard> unneeded;
    for (const CatalogueShard& shard : archive.catalogue().shards()) {
        // A shard with damaged videos keeps every byte until they are analysed again or removed.
        if (holdsDamaged.count(shard.id)) continue;
        if (!live.count(shard.id)) {
            unneeded.push_back(shard);
            continue;
        }
        std::optional<ShardToKeep> kept = weigh(archive, shard, live[shard.id], maxDeadShare, onProblem);
        if (kept && (kept->deadHeavy || static_cast<std::uint64_t>(shard.bytes) < shardTargetBytes / 2))
            rewrite.push_back(std::move(*kept));
    }
    if (!unneeded.empty()) {
        std::vector<std::int64_t> ids;
        std::vector<std::string> deletable;
        for (const CatalogueShard& shard : unneeded) {
            const Retirement retirement = retirementOf(archive, shard, damaged);
            if (retirement == Retirement::Keep) continue;
            ids.push_back(shard.id);
            if (retirement == Retirement::Delete) deletable.push_back(archive.shardPath(shard.file));
        }
        // Named no more first, deleted after: a kill in between leaves files the next writer removes.
        archive.catalogue().replaceShards(ids, "", 0, {});
        for (const std::string& path : deletable) ::unlink(path.c_str());
    }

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
        if (group.size() >= 2 || group.front().deadHeavy) rewriteShards(archive, group, onProblem);
    }
    syncFolder(archive.shardPath(""), "the shards folder " + archive.shardPath(""));
}

}  // namespace tessaly
