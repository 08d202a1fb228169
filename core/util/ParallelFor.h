#pragma once

#include "util/detail/HelperThreads.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace tessaly {

// Calls body(i) once for every i in [0, count) on up to `threads` threads, the calling thread
// one of them; each thread takes the next index nobody has taken yet, so uneven pieces of work
// balance themselves. When `cancel` (may be null) turns true, no further index is handed out;
// the result is then false. Fewer threads run when the system refuses some.
template <class Body>
bool parallelFor(int count, int threads, const Body& body, const std::atomic<bool>* cancel = nullptr) {
    std::atomic<int> next{0};
    std::atomic<bool> stopped{false};
    const auto worker = [&] {
        for (;;) {
            if (cancel && cancel->load(std::memory_order_relaxed)) {
                stopped.store(true, std::memory_order_relaxed);
                return;
            }
            const int index = next.fetch_add(1, std::memory_order_relaxed);
            if (index >= count) return;
            body(index);
        }
    };
    std::vector<std::thread> pool;
    detail::startHelpers(pool, std::max(0, std::min(threads, count) - 1), worker);
    worker();
    for (std::thread& helper : pool) helper.join();
    return !stopped.load(std::memory_order_relaxed);
}

}  // namespace tessaly
