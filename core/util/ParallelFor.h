#pragma once

// Every parallel loop of the core runs through here, so that a system that refuses threads (a
// per-user limit, no memory for another stack) makes a loop slower, never makes it fail.

#include "util/detail/HelperThreads.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace tessaly {

// The threads a loop asked for `wanted` runs on: `wanted` when positive, otherwise one per core.
inline int loopThreads(int wanted) {
    if (wanted > 0) return wanted;
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

namespace detail {

// What the workers of one loop share: the next index to hand out, whether a cancel flag stopped
// the handing out, and the exception to rethrow.
template <class Index>
class LoopControl {
public:
    LoopControl(std::size_t count, const std::atomic<bool>* cancel) : count(count), cancel(cancel) {}

    // The next index nobody has taken yet; false once there is none, a body failed or the
    // cancel flag is set.
    bool take(Index& index) {
        if (failed.load(std::memory_order_relaxed)) return false;
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            cancelled.store(true, std::memory_order_relaxed);
            return false;
        }
        const std::size_t taken = next.fetch_add(1, std::memory_order_relaxed);
        if (taken >= count) return false;
        index = static_cast<Index>(taken);
        return true;
    }

    // Keeps the failure that a plain loop would have met first: a worker's state that could not
    // be made ranks before every index, then the lowest index wins. All indices below a failed
    // one were handed out before it, so they all run and the choice does not depend on timing.
    void fail(std::exception_ptr error, std::size_t rank) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure || rank < failedRank) {
            failure = error;
            failedRank = rank;
        }
        failed.store(true, std::memory_order_relaxed);
    }

    // After every worker stopped: rethrows the kept failure, else says whether all indices ran.
    bool finish() const {
        if (failure) std::rethrow_exception(failure);
        return !cancelled.load(std::memory_order_relaxed);
    }

private:
    const std::size_t count;
    const std::atomic<bool>* const cancel;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::exception_ptr failure;
    std::size_t failedRank = 0;
};

struct NoWorkerState {};

}  // namespace detail

// Calls body(i, state) once for every i in [0, count) on up to `threads` threads (0 or less: one
// per core), the calling thread one of them. Each thread takes the next index nobody has taken
// yet, so uneven pieces of work balance themselves, and indices are handed out in increasing
// order. `makeState(worker)` runs once on each thread before its first index, worker 0 being the
// calling thread and 1, 2, ... the helpers; its result (which need not be copyable or movable)
// lives on that thread until the thread has no more work: scratch buffers, or settings an
// object scopes to its thread.
//
// When the system refuses a helper thread, fewer threads do all the work.
// When `cancel` (may be null) turns true, no further index is handed out; the result is then
// false. True when every index ran.
// An exception thrown by a body (or by makeState) stops the handing out of indices; once every
// thread has finished the index it was on, the calling thread rethrows the exception a plain
// loop in increasing order would have met first (the lowest failed index). Bodies that should
// carry on past a failed index catch inside themselves.
template <class Index, class MakeState, class Body>
bool parallelForWithState(Index count, int threads, const MakeState& makeState, const Body& body,
                          const std::atomic<bool>* cancel = nullptr) {
    static_assert(std::is_integral_v<Index>, "a loop runs over integer indices");
    const std::size_t indices = count > Index{} ? static_cast<std::size_t>(count) : 0;
    detail::LoopControl<Index> loop(indices, cancel);
    const std::size_t stateRank = 0;  // before every index, which rank from 1
    const auto worker = [&](int number) {
        try {
            auto state = makeState(number);
            Index index{};
            while (loop.take(index)) {
                try {
                    body(index, state);
                } catch (...) {
                    loop.fail(std::current_exception(), static_cast<std::size_t>(index) + 1);
                    return;
                }
            }
        } catch (...) {
            loop.fail(std::current_exception(), stateRank);
        }
    };
    std::vector<std::thread> pool;
    const std::size_t wanted = std::min(static_cast<std::size_t>(loopThreads(threads)), indices);
    if (wanted > 1) detail::startHelpers(pool, static_cast<int>(wanted - 1), worker);
    worker(0);
    for (std::thread& helper : pool) helper.join();
    return loop.finish();
}

// Calls body(i) once for every i in [0, count), as parallelForWithState does with no state.
template <class Index, class Body>
bool parallelFor(Index count, int threads, const Body& body, const std::atomic<bool>* cancel = nullptr) {
    return parallelForWithState(
        count, threads, [](int) { return detail::NoWorkerState{}; },
        [&body](Index index, detail::NoWorkerState&) { body(index); }, cancel);
}

}  // namespace tessaly
