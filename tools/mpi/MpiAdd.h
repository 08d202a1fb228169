#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessaly::mpi {

struct MpiAddOptions {
    std::string folder;
    std::vector<std::string> inputs;
    int jobs = 1;  // videos analysed at once per rank
    std::optional<double> shardMegabytes;
    bool quiet = false;
};

// `archive add` with the analyses spread over the ranks of the job: rank 0 holds the writer
// lock, plans the add, hands the files out one at a time and stores what comes back; the other
// ranks analyse what they are given. Every rank calls it; the exit status of `archive add`.
int mpiAdd(const MpiAddOptions& options, int rank, int size);

}  // namespace tessaly::mpi
