#pragma once

// Internal to the core library: starting the helper threads of a parallel loop or of work run
// beside the calling thread. A system that refuses a thread (a per-user limit, no memory for a
// stack) means fewer helpers, never a failure: the calling thread does what they would have done.

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tessaly::detail {

// A thread running `function(args...)`, or one that is not joinable when the system refuses it.
template <class Function, class... Args>
std::thread tryStartThread(Function&& function, Args&&... args) {
    try {
        return std::thread(std::forward<Function>(function), std::forward<Args>(args)...);
    } catch (const std::system_error&) {
        return {};
    }
}

// Starts up to `count` threads, numbered 1 to `count`, each running `worker(number)`; stops at
// the first one the system refuses.
template <class Worker>
void startHelpers(std::vector<std::thread>& pool, int count, const Worker& worker) {
    pool.reserve(static_cast<std::size_t>(std::max(0, count)));
    for (int number = 1; number <= count; ++number) {
        std::thread helper = tryStartThread(worker, number);
        if (!helper.joinable()) return;
        pool.push_back(std::move(helper));
    }
}

}  // namespace tessaly::detail
