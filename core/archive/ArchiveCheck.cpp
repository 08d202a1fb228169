/*
 * Checks an archive's catalogue against its shard files and shards folder, and gathers what it
 * finds into an ArchiveCheck. Checker::run sorts the catalogue's videos by state and groups the
 * Done and Damaged ones by the shard the catalogue puts them in. It opens each of those shards
 * once to confirm that each video appears exactly once, and it decodes the stored record in a full
 * check or for a video already marked damaged. listFolder then classes the files the catalogue
 * does not name. recordCheck writes the Damaged findings, and the videos found whole again, back
 * into the catalogue; sound and isDamaged query a finished check.
 */
#include "archive/ArchiveCheck.h"

#include "archive/Shard.h"
#include "archive/VideoRecord.h"
#include "util/AtomicFile.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include <opencv2/core.hpp>

namespace fs = std::filesystem;

namespace tessaly {

namespace {

using Kind = ArchiveFinding::Kind;

// A file counts as a writer's leftover if it has a temporary name, or if it has a writer's shard
// name, is a regular file (its symlink status, so a link is not followed) and starts with the
// shard magic; anything else is never classed as an orphan.
bool isOwnOrphan(const fs::directory_entry& entry) {
    const std::string name = entry.path().filename().string();
    std::error_code error;
    return isTemporaryFileName(name) ||
           (isWriterShardName(name) && fs::is_regular_file(entry.symlink_status(error)) && hasShardMagic(entry.path()));
}

class Checker {
public:
    Checker(const Archive& archive, bool full) : archive(archive), full(full) {}

    ArchiveCheck run() {
        // Shards are put into a map first, so videos can be looked up by shard id and listFolder
        // knows every named file even when no video uses it.
        for (const CatalogueShard& shard : archive.catalogue().shards()) shards[shard.id] = shard;
        const std::vector<CatalogueVideo> videos = archive.catalogue().videos();
        // These point into `videos`, which lives until run returns, so they stay valid through
        // each inspect call.
        std::map<std::int64_t, std::vector<const CatalogueVideo*>> byShard;
        for (const CatalogueVideo& video : videos) {
            switch (video.state) {
                // Pending and Failed videos are reported from the catalogue alone, with no shard
                // touched, and are not counted in videosChecked.
                case VideoState::Pending:
                    add(Kind::Incomplete, video, "Its analysis never finished.");
                    break;
                case VideoState::Failed: add(Kind::Failed, video, video.error); break;
                case VideoState::Done:
                case VideoState::Damaged:
                    ++out.videosChecked;
                    if (!shards.count(video.shard))
                        add(Kind::Damaged, video,
                            "The catalogue puts it in shard " + std::to_string(video.shard) + ", which it does not list.");
                    else
                        byShard[video.shard].push_back(&video);
                    break;
            }
        }
        // Each shard is opened once, in ascending id order because byShard is a map.
        for (const auto& [id, rows] : byShard) inspect(shards.at(id), rows);
        listFolder();
        return std::move(out);
    }

private:
    void add(Kind kind, const CatalogueVideo& video, const std::string& message) {
        out.findings.push_back({kind, video.id, video.path, message});
    }

    void inspect(const CatalogueShard& shard, const std::vector<const CatalogueVideo*>& rows) {
        ++out.shardsChecked;
        // Used when the shard as a whole fails: every video the catalogue puts there gets the same
        // Damaged finding.
        const auto damageAll = [&](const std::string& message) {
            for (const CatalogueVideo* row : rows) add(Kind::Damaged, *row, message);
        };
        // A name that is not a single plain file name is refused before any path is built from it.
        if (!isPlainShardName(shard.file))
            return damageAll("The catalogue puts it in the shard file " + shard.file +
                             ", which is not in the shards folder.");
        const std::string path = archive.shardPath(shard.file);
        std::unique_ptr<ShardReader> reader;
        try {
            reader = std::make_unique<ShardReader>(path);
        } catch (const ShardError& e) {
            // A Damaged ShardError damages all the shard's videos; any other kind leaves their
            // states alone and gives one Unreachable finding for the shard.
            if (e.kind == ShardError::Kind::Damaged) return damageAll(e.err);
            return unreachable(path, e.err, rows);
        } catch (const cv::Exception& e) {
            return damageAll(e.err);
        }
        std::map<std::uint64_t, std::vector<std::size_t>> entries;
        // Index positions are grouped by video id, so a video listed twice keeps both positions
        // and the duplicate can be reported.
        for (std::size_t k = 0; k < reader->videoCount(); ++k) entries[reader->videoIdAt(k)].push_back(k);
        for (const CatalogueVideo* row : rows) {
            const auto found = entries.find(static_cast<std::uint64_t>(row->id));
            if (found == entries.end()) {
                add(Kind::Damaged, *row, "Shard " + path + " holds no samples of it.");
            } else if (found->second.size() > 1) {
                add(Kind::Damaged, *row,
                    "Shard " + path + " lists it " + std::to_string(found->second.size()) + " times.");
            } else if (full || row->state == VideoState::Damaged) {
                verify(*reader, found->second.front(), *row);
            }
        }
    }

    void verify(const ShardReader& reader, std::size_t k, const CatalogueVideo& row) {
        std::string problem;
        ShardReader::StoredParts parts;
        // When this returns false, storedParts has already put the reason in `problem`.
        bool readable = reader.storedParts(k, parts, problem);
        if (readable) {
            try {
                const VideoRecord record = decodeRecord(parts.detail, parts.detailBytes, parts.videoId);
                // Both counts must agree. For example, 120 decoded samples where the row counts
                // 118 gives "it holds 120 samples where the catalogue counts 118".
                if (record.samples.size() != parts.samples) {
                    problem = "its samples do not agree with its index";
                    readable = false;
                } else if (static_cast<std::int64_t>(record.samples.size()) != row.samples) {
                    problem = "it holds " + std::to_string(record.samples.size()) +
                              " samples where the catalogue counts " + std::to_string(row.samples);
                    readable = false;
                }
            } catch (const cv::Exception&) {
                problem = "its samples are malformed";
                readable = false;
            }
        }
        // Released on every path after decoding, so that a full check does not keep each video's
        // index and detail loaded.
        reader.releaseIndex(k);
        reader.releaseDetail(k);
        if (!readable)
            add(Kind::Damaged, row, "Shard " + reader.path() + ": " + problem + ".");
        else if (row.state == VideoState::Damaged)
            out.readableAgain.push_back(row.id);
    }

    // A videoId of 0 and the shard's path mark a finding about the shard rather than one video;
    // the message lists the catalogue paths of its videos, comma-separated.
    void unreachable(const std::string& path, const std::string& reason, const std::vector<const CatalogueVideo*>& rows) {
        std::string names;
        for (const CatalogueVideo* row : rows) names += (names.empty() ? "" : ", ") + row->path;
        out.findings.push_back({Kind::Unreachable, 0, path, reason + " Left as it is; its videos: " + names + "."});
    }

    void listFolder() {
        std::set<std::string> named;
        for (const auto& [id, shard] : shards) named.insert(shard.file);
        std::error_code error;
        std::vector<fs::directory_entry> entries;
        // The error_code form ends the loop quietly on failure; the whole folder then becomes one
        // Unreachable finding and nothing in it is classed.
        for (const fs::directory_entry& entry : fs::directory_iterator(archive.shardPath(""), error))
            entries.push_back(entry);
        if (error) {
            out.findings.push_back({Kind::Unreachable, 0, archive.shardPath(""),
                                    "The shards folder cannot be read: " + error.message() + "."});
            return;
        }
        // Sorted so that the folder's findings come out in path order from run to run.
        std::sort(entries.begin(), entries.end());
        for (const fs::directory_entry& entry : entries) {
            const std::string name = entry.path().filename().string();
            if (named.count(name)) continue;
            const std::string path = entry.path().string();
            if (isOwnOrphan(entry))
                out.findings.push_back({Kind::Orphan, 0, path, "Left by a writer that was stopped; the next writer removes it."});
            else if (name.size() > 8 && name.compare(name.size() - 8, 8, ".damaged") == 0)
                out.findings.push_back({Kind::Quarantined, 0, path, "A damaged shard no video needs any more."});
            else
                out.findings.push_back({Kind::Foreign, 0, path, "Not the archive's own file; left alone."});
        }
    }

    const Archive& archive;
    const bool full;
    std::map<std::int64_t, CatalogueShard> shards;
    ArchiveCheck out;
};

}  // namespace

// Lower-case names for printing findings; "?" is reached only for a value outside the enum.
const char* findingKindName(ArchiveFinding::Kind kind) {
    switch (kind) {
        case Kind::Damaged: return "damaged";
        case Kind::Unreachable: return "unreadable";
        case Kind::Incomplete: return "incomplete";
        case Kind::Failed: return "failed";
        case Kind::Orphan: return "orphan";
        case Kind::Quarantined: return "quarantined";
        case Kind::Foreign: return "foreign";
    }
    return "?";
}

// Orphan, Quarantined, Foreign and Failed findings leave an archive sound; only Damaged,
// Unreachable and Incomplete findings make it unsound.
bool ArchiveCheck::sound() const {
    return std::none_of(findings.begin(), findings.end(), [](const ArchiveFinding& f) {
        return f.kind == Kind::Damaged || f.kind == Kind::Unreachable || f.kind == Kind::Incomplete;
    });
}

bool ArchiveCheck::isDamaged(std::int64_t videoId) const {
    return std::any_of(findings.begin(), findings.end(),
                       [&](const ArchiveFinding& f) { return f.kind == Kind::Damaged && f.videoId == videoId; });
}

ArchiveCheck checkArchive(const Archive& archive, bool full) { return Checker(archive, full).run(); }

void recordCheck(Archive& archive, const ArchiveCheck& check) {
    // Grouped by message, so each distinct reason is written with one recordDamaged call covering
    // all its videos, such as every video of one damaged shard. Unreachable findings change
    // nothing in the catalogue.
    std::map<std::string, std::vector<std::int64_t>> damagedByReason;
    for (const ArchiveFinding& f : check.findings)
        if (f.kind == Kind::Damaged) damagedByReason[f.message].push_back(f.videoId);
    for (const auto& [reason, ids] : damagedByReason) archive.catalogue().recordDamaged(ids, reason);
    if (!check.readableAgain.empty()) archive.catalogue().recordReadable(check.readableAgain);
}

bool isPlainShardName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace tessaly
