#pragma once

// Internal to the core library: starting the helper threads of a parallel loop.

#include <system_error>
#include <thread>
#include <vector>

namespace tessaly::detail {

// Starts up to `count` threads running `worker`. When the system refuses more threads, the ones
// started (and the calling thread) do all the work.
template <class Worker>
void startHelpers(std::vector<std::thread>& pool, int count, const Worker& worker) {
    pool.reserve(count);
    for (int t = 0; t < count; ++t) {
        try {
            pool.emplace_back(worker);
        } catch (const std::system_error&) {
            return;
        }
    }
}

}  // namespace tessaly::detail
