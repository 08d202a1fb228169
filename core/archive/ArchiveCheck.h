#pragma once

#include "archive/Archive.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaly {

// What a check of an archive finds about one video or one file.
struct ArchiveFinding {
    enum class Kind {
        Damaged,      // a video's samples cannot be read: its shard is gone, damaged or lacks it
        Unreachable,  // a shard that cannot be read now (permission, I/O error, newer version)
        Incomplete,   // a video whose analysis never finished
        Failed,       // a video that could not be analysed, with its reason
        Orphan,       // a file a killed writer left; the next writer removes it
        Quarantined,  // a damaged shard no video needs any more, kept as NAME.damaged
        Foreign,      // a file in the shards folder that the archive did not write: never touched
    };
    Kind kind;
    std::int64_t videoId = 0;  // for the kinds about a video
    std::string path;          // the video's path, or the file's
    std::string message;       // a sentence saying what is wrong
};

const char* findingKindName(ArchiveFinding::Kind kind);

struct ArchiveCheck {
    std::vector<ArchiveFinding> findings;
    // Damaged videos whose samples read again (a shard put back from a backup).
    std::vector<std::int64_t> readableAgain;
    std::size_t videosChecked = 0, shardsChecked = 0;

    // No damaged, unreachable or incomplete video.
    bool sound() const;
    bool isDamaged(std::int64_t videoId) const;
};

// Checks every analysed video of the archive. In full, each video's stored parts are read and
// checked against their checksums and the catalogue (what `archive check` does); otherwise only
// that each shard opens and holds every video the catalogue puts in it, which costs a read of
// each shard's table (what every writer does first). Damaged videos are checked in full either
// way, so that one whose shard was put back is known. Changes nothing.
ArchiveCheck checkArchive(const Archive& archive, bool full);

// Records in the catalogue which videos are damaged and which read again.
void recordCheck(Archive& archive, const ArchiveCheck& check);

// Whether `name` is the name of a file directly inside the shards folder (no folder part, not
// "." or ".."): a catalogue that names anything else is not followed.
bool isPlainShardName(const std::string& name);

}  // namespace tessaly
