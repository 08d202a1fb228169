#pragma once

// Work that overlaps the calling thread where a thread can be had, for pipelines that prepare
// the next piece while the current one is consumed.

#include "util/detail/HelperThreads.h"

#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

namespace tessaly {

// Runs `work` on a thread of its own from construction on when the system grants one; when it
// refuses, the work waits and runs on the thread that takes the result. Either way take() gives
// what `work` returned, or rethrows what it threw. Work never taken is not started late: the
// destructor only waits for a thread already running it.
template <class Result>
class WorkBeside {
public:
    explicit WorkBeside(std::function<Result()> work) : work(std::move(work)) {
        helper = detail::tryStartThread([this] { runHere(); });
        beside = helper.joinable();
    }
    ~WorkBeside() {
        if (helper.joinable()) helper.join();
    }
    WorkBeside(const WorkBeside&) = delete;
    WorkBeside& operator=(const WorkBeside&) = delete;

    // Whether the work got a thread of its own.
    bool overlaps() const { return beside; }

    // The work's result, once: waits for the thread running it, or runs it here.
    Result take() {
        if (helper.joinable())
            helper.join();
        else if (!ran)
            runHere();
        if (failure) std::rethrow_exception(failure);
        return std::move(*result);
    }

private:
    void runHere() {
        ran = true;
        try {
            result.emplace(work());
        } catch (...) {
            failure = std::current_exception();
        }
    }

    std::function<Result()> work;
    bool ran = false;
    std::optional<Result> result;
    std::exception_ptr failure;
    bool beside = false;
    std::thread helper;
};

}  // namespace tessaly
