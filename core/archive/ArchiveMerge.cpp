/*
 * Copies the analysed videos of other archives into this one without analysing them again. For
 * each other archive, Merger decides for each catalogue row whether to take it, comparing it with
 * this archive's row of the same path through theirsIsNewer. It then reads the chosen videos'
 * stored parts shard by shard and gathers them into groups of about the target size. flush writes
 * each group as one new shard and records it in one catalogue transaction. Every outcome goes
 * through report, which counts it in the shared MergeSummary and passes it to the caller's
 * callback.
 */
#include "archive/ArchiveMerge.h"

#include "archive/ArchiveCheck.h"
#include "archive/Checksum.h"
#include "archive/Shard.h"

#include <map>
#include <memory>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace tessaly {

namespace {

// One video to copy: its row in the other archive, the row it gets here, and where its parts are.
struct Take {
    // Keeps the other archive's figures, state and digest; only the id is replaced, by the
    // existing row's id for a path already here or by a fresh one.
    CatalogueVideo row;  // the other archive's row, with this archive's id
    // Filled by copyFromShard; its videoId is then set to the row's id, so the new shard's table
    // uses this archive's numbering.
    ShardReader::StoredParts parts;
    // Reported only once the group holding this video is committed; decide sets it to Taken or
    // Replaced.
    MergeEvent event;
};

// Returns "gone" when the path cannot be stat'ed or is not a regular file, leaving size and
// mtimeNs untouched; otherwise it returns an empty string with both filled. The time is in
// nanoseconds: 2 s and 5 ns give 2000000005.
std::string fileAsItIsNow(const std::string& path, std::int64_t& size, std::int64_t& mtimeNs) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return "gone";
    size = info.st_size;
    mtimeNs = std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return "";
}

// Whether the row is of the file as it is now: the same size and time, or the same size and
// digest (a file touched or copied over with the same bytes).
bool describesFile(const CatalogueVideo& row, std::int64_t size, std::int64_t mtimeNs, const std::string& path,
                   std::optional<std::string>& digestNow) {
    // A different size rules the row out at once, and an equal time then settles it; only
    // otherwise is the file's digest read.
    if (row.size != size) return false;
    if (row.mtimeNs == mtimeNs) return true;
    // The digest is computed at most once per theirsIsNewer call, because both rows share
    // digestNow. A digest that cannot be computed is stored as an empty string, and the empty
    // check below makes it match no row.
    if (!digestNow) {
        try {
            digestNow = fileDigest(path);
        } catch (const cv::Exception&) {
            digestNow = std::string();
        }
    }
    return !digestNow->empty() && *digestNow == row.digest;
}

// Whether the other archive's analysis of a path is newer than this archive's, with the reason.
bool theirsIsNewer(const CatalogueVideo& ours, const CatalogueVideo& theirs, std::string& why) {
    std::int64_t size = 0, mtimeNs = 0;
    // Both rows are of the same path, so the file is looked at once, through our row's path.
    if (fileAsItIsNow(ours.path, size, mtimeNs).empty()) {
        std::optional<std::string> digestNow;
        const bool oursMatches = describesFile(ours, size, mtimeNs, ours.path, digestNow);
        const bool theirsMatches = describesFile(theirs, size, mtimeNs, ours.path, digestNow);
        // A matching row of ours wins even when theirs matches too, so a tie keeps this archive's
        // analysis.
        if (oursMatches) {
            why = theirsMatches ? "both are of the file as it is" : "it is of the file as it is now";
            return false;
        }
        if (theirsMatches) {
            why = "it is of the file as it is now";
            return true;
        }
        why = "neither is of the file as it is now; the later file time wins";
    } else {
        why = "the file is gone; the later file time wins";
    }
    // Strictly later wins: with both times at 100, ours is kept.
    return theirs.mtimeNs > ours.mtimeNs;
}

class Merger {
public:
    Merger(Archive& archive, std::uint64_t target, const std::function<void(const MergeEvent&)>& onEvent,
           MergeSummary& summary)
        : archive(archive), target(target), onEvent(onEvent), summary(summary) {}

    void mergeFrom(const std::string& folder) {
        // Opened read-only; an ArchiveOpenError thrown here is caught by mergeArchives as one
        // Problem.
        const Archive other(folder, false);
        std::map<std::int64_t, std::string> shardFiles;
        for (const CatalogueShard& s : other.catalogue().shards()) shardFiles[s.id] = s.file;
        // The videos to take, by the shard that holds them.
        std::map<std::int64_t, std::map<std::int64_t, Take>> wanted;
        // Every row is decided before any copying, so fresh ids are handed out in the other
        // catalogue's order.
        for (const CatalogueVideo& v : other.catalogue().videos()) {
            std::optional<Take> take = decide(v, folder);
            if (take) wanted[v.shard][v.id] = std::move(*take);
        }
        // The std::map visits shards in id order, and each shard is read once for all of its
        // wanted videos.
        for (auto& [shardId, takes] : wanted) {
            const auto file = shardFiles.find(shardId);
            // A shard the other catalogue does not list, or one whose name leads outside its
            // shards folder, is not read; its videos are reported as not taken.
            if (file == shardFiles.end() || !isPlainShardName(file->second)) {
                for (auto& entry : takes) notTaken(entry.second.row.path, "its shard is not in " + folder + ".");
                continue;
            }
            copyFromShard(other.shardPath(file->second), takes);
        }
        // Writes the last, partly filled group.
        flush();
    }

private:
    // Whether to take the video, and as which row of this archive.
    std::optional<Take> decide(const CatalogueVideo& theirs, const std::string& folder) {
        // Only finished analyses are taken; any other row is reported with its state and any
        // error.
        if (theirs.state != VideoState::Done) {
            notTaken(theirs.path, std::string("it is ") + videoStateName(theirs.state) + " in " + folder +
                                      (theirs.error.empty() ? "." : ": " + theirs.error));
            return std::nullopt;
        }
        Take take{theirs, {}, {MergeEvent::Kind::Taken, theirs.path, "taken from " + folder}};
        const std::optional<CatalogueVideo> ours = archive.catalogue().videoByPath(theirs.path);
        if (ours) {
            take.row.id = ours->id;
            std::string why;
            // Our row is replaced when it is not Done or when theirs is found newer; `why` is set
            // only in the Done case.
            if (ours->state == VideoState::Done && !theirsIsNewer(*ours, theirs, why)) {
                report({MergeEvent::Kind::Kept, theirs.path, "kept this archive's analysis, not " + folder + "'s: " + why + "."});
                return std::nullopt;
            }
            take.event = {MergeEvent::Kind::Replaced, theirs.path,
                          "took " + folder + "'s analysis in place of this archive's (" +
                              (ours->state == VideoState::Done ? why : std::string("it was ") + videoStateName(ours->state)) +
                              ")."};
        } else {
            take.row.id = nextId();
        }
        return take;
    }

    // Fresh ids start at the catalogue's next id and count up, so rows decided in one pass never
    // share an id; flush resets the counter, so the catalogue is asked again after a commit.
    std::int64_t nextId() {
        if (freshId == 0) freshId = archive.catalogue().nextVideoId();
        return freshId++;
    }

    void copyFromShard(const std::string& path, std::map<std::int64_t, Take>& takes) {
        std::shared_ptr<ShardReader> reader;
        try {
            reader = std::make_shared<ShardReader>(path);
        } catch (const cv::Exception& e) {
            for (auto& entry : takes) notTaken(entry.second.row.path, e.err);
            return;
        }
        // A video listed twice in the shard's table is taken from its first entry only; ids never
        // seen are reported after the loop.
        std::map<std::int64_t, bool> seen;
        for (std::size_t k = 0; k < reader->videoCount(); ++k) {
            const auto id = static_cast<std::int64_t>(reader->videoIdAt(k));
            const auto take = takes.find(id);
            if (take == takes.end() || seen[id]) continue;
            seen[id] = true;
            std::string problem;
            if (!reader->storedParts(k, take->second.parts, problem)) {
                notTaken(take->second.row.path, "its samples in " + path + " do not read: " + problem);
                continue;
            }
            // The shard's sample count must equal the other catalogue's, or the copied row would
            // describe samples it does not hold.
            if (static_cast<std::int64_t>(take->second.parts.samples) != take->second.row.samples) {
                notTaken(take->second.row.path, "its samples in " + path + " do not match its catalogue row.");
                continue;
            }
            take->second.parts.videoId = static_cast<std::uint64_t>(take->second.row.id);
            add(std::move(take->second), reader);
        }
        for (auto& entry : takes)
            if (!seen[entry.first]) notTaken(entry.second.row.path, "its samples are not in " + path + ".");
    }

    void add(Take take, const std::shared_ptr<ShardReader>& reader) {
        const std::uint64_t bytes = take.parts.indexBytes + take.parts.detailBytes;
        // A group closes before it would pass target, but a lone video larger than target still
        // forms its own group. Target 100, group at 80, video of 30: flush, then the new group
        // holds the 30.
        if (!group.empty() && groupBytes + bytes > target) flush();
        group.push_back(std::move(take));
        groupBytes += bytes;
        // Each reader stays alive while the group refers to its parts. Videos arrive shard by
        // shard, so comparing with the last reader added is enough to avoid duplicates.
        if (readers.empty() || readers.back() != reader) readers.push_back(reader);
    }

    // Writes the group's shard whole, then names it and its videos in one transaction.
    void flush() {
        if (group.empty()) return;
        const std::string name = freshShardName('m');
        std::uint64_t bytes = 0;
        {
            // The builder finishes and goes out of scope before the catalogue names the shard.
            ShardBuilder builder(archive.shardPath(name), group.size());
            // Every index part is written before any detail part.
            for (const Take& t : group) builder.copyIndex(t.parts);
            for (const Take& t : group) builder.copyDetail(t.parts);
            bytes = builder.finish();
        }
        std::vector<CatalogueVideo> rows;
        for (const Take& t : group) rows.push_back(t.row);
        try {
            // If the transaction fails, the new file is removed so that no shard the catalogue
            // does not name is left behind, and the error goes on to the caller.
            archive.catalogue().recordMerged(rows, name, static_cast<std::int64_t>(bytes));
        } catch (...) {
            ::unlink(archive.shardPath(name).c_str());
            throw;
        }
        // Events are reported only after the commit, so Taken and Replaced count committed videos
        // only.
        for (const Take& t : group) report(t.event);
        group.clear();
        readers.clear();
        groupBytes = 0;
        freshId = 0;
    }

    void notTaken(const std::string& path, const std::string& why) {
        report({MergeEvent::Kind::NotTaken, path, "not taken: " + why});
    }

    void report(const MergeEvent& e) {
        switch (e.kind) {
            case MergeEvent::Kind::Taken: ++summary.taken; break;
            case MergeEvent::Kind::Replaced: ++summary.replaced; break;
            case MergeEvent::Kind::Kept: ++summary.kept; break;
            case MergeEvent::Kind::NotTaken: ++summary.notTaken; break;
            case MergeEvent::Kind::Problem: ++summary.problems; break;
        }
        if (onEvent) onEvent(e);
    }

    Archive& archive;
    const std::uint64_t target;
    const std::function<void(const MergeEvent&)>& onEvent;
    MergeSummary& summary;
    std::vector<Take> group;
    std::vector<std::shared_ptr<ShardReader>> readers;  // keep the group's parts mapped
    std::uint64_t groupBytes = 0;
    std::int64_t freshId = 0;
};

}  // namespace

MergeSummary mergeArchives(Archive& archive, const std::vector<std::string>& others, std::uint64_t shardTargetBytes,
                           const std::function<void(const MergeEvent&)>& onEvent) {
    // Orphans are removed and damaged videos recorded before merging, so our rows' states are
    // current when they are compared.
    removeOrphans(archive);
    recordCheck(archive, checkArchive(archive, false));
    MergeSummary summary;
    for (const std::string& folder : others) {
        // A fresh Merger for each folder. One other archive that cannot be opened becomes one
        // Problem, and the rest are still merged; any other exception propagates.
        Merger merger(archive, shardTargetBytes, onEvent, summary);
        try {
            merger.mergeFrom(folder);
        } catch (const ArchiveOpenError& e) {
            ++summary.problems;
            if (onEvent) onEvent({MergeEvent::Kind::Problem, folder, e.err});
        }
    }
    // Compaction runs once, after all merges; its problems are counted and reported against the
    // shards folder.
    compactArchive(archive, shardTargetBytes, MAX_DEAD_SHARE, [&](const std::string& problem) {
        ++summary.problems;
        if (onEvent) onEvent({MergeEvent::Kind::Problem, archive.shardPath(""), problem});
    });
    return summary;
}

}  // namespace tessaly
