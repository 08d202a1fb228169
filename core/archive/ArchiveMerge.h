#pragma once

#include "archive/Archive.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tessaly {

// What happened to one video of another archive in a merge. Taken: its samples were copied in;
// Replaced: taken in place of the archive's own analysis of the same path, found older; Kept:
// the archive's own analysis of the same path was found newer; NotTaken: failed, pending or
// damaged in the other archive, or its samples do not read whole; Problem: another archive that
// cannot be read at all. `message` says why.
struct MergeEvent {
    enum class Kind { Taken, Replaced, Kept, NotTaken, Problem };
    Kind kind;
    std::string path;
    std::string message;
};

struct MergeSummary {
    int taken = 0, replaced = 0, kept = 0, notTaken = 0, problems = 0;
};

// Takes the analysed videos of `others` (opened read-only) into `archive` without analysing them
// again: their stored samples are copied shard to shard, checked against their checksums, in
// groups of up to `shardTargetBytes`; each group's shard is written whole and synced, then one
// catalogue transaction names it and its videos' rows, so a kill leaves every group merged or
// not, and the next writer removes the file of a group left half-way. When a path is in both, the
// newer analysis wins: the one whose size and time (or, the time differing, digest) match the
// file as it is now; when the file is gone or matches neither, the one of the later time; the
// archive's own on a tie. The caller holds the archive's ArchiveLock.
MergeSummary mergeArchives(Archive& archive, const std::vector<std::string>& others, std::uint64_t shardTargetBytes,
                           const std::function<void(const MergeEvent&)>& onEvent);

}  // namespace tessaly
