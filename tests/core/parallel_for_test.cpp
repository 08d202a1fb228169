// ctest-labels: threaded
// The core's one worker pool: every index once, per-worker state, cancellation, failures that
// reach the caller instead of ending the program, and a system that grants no threads at all.
#include "util/ParallelFor.h"
#include "util/WorkBeside.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Runs the loop over `count` indices of type Index; checks every index ran once, on no more
// threads than asked for.
template <class Index>
void expectEveryIndexOnce(Index count, int threads) {
    SCOPED_TRACE(std::to_string(count) + " indices on " + std::to_string(threads) + " threads");
    // One atomic counter per index, because bodies on different workers bump counters at once; a
    // count of 0 shows a skipped index and 2 or more shows an index handed out twice.
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
    std::mutex lock;
    std::set<std::thread::id> workers;
    // Only the insert into the set of thread ids is taken under the mutex, since std::set cannot
    // take concurrent inserts; the atomic increment before it needs no lock.
    const bool complete = tessaly::parallelFor(count, threads, [&](Index i) {
        runs[static_cast<std::size_t>(i)].fetch_add(1);
        std::lock_guard<std::mutex> guard(lock);
        workers.insert(std::this_thread::get_id());
    });
    EXPECT_TRUE(complete);
    for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << i;
    // The number of distinct threads may not exceed the resolved thread count capped by the number
    // of indices, and never less than 1, so an empty loop still passes; for example, 7 indices on
    // 8 threads allow 7 threads and 1 index allows 1.
    const std::size_t most = static_cast<std::size_t>(tessaly::loopThreads(threads));
    EXPECT_LE(workers.size(), std::max<std::size_t>(1, std::min<std::size_t>(most, runs.size())));
}

TEST(ParallelFor, EveryIndexRunsExactlyOnce) {
    // The counts cover empty, single, fewer-than-threads and many indices; the thread requests
    // include 0 and a negative, which loopThreads resolves to one per core, giving 40 calls across
    // both index types.
    for (const int count : {0, 1, 7, 1000})
        for (const int threads : {1, 2, 8, 0, -3}) {
            expectEveryIndexOnce<int>(count, threads);
            // The same counts with std::size_t exercise an unsigned index type, for which no
            // negative count exists.
            expectEveryIndexOnce<std::size_t>(static_cast<std::size_t>(count), threads);
        }
}

TEST(ParallelFor, ANegativeCountRunsNothing) {
    std::atomic<int> ran{0};
    // A negative count is treated like an empty loop: nothing runs and the loop still reports
    // completion.
    EXPECT_TRUE(tessaly::parallelFor(-5, 4, [&](int) { ran.fetch_add(1); }));
    EXPECT_EQ(ran.load(), 0);
}

TEST(ParallelFor, ZeroOrFewerThreadsMeansOnePerCore) {
    // hardware_concurrency may return 0 when the core count is unknown; taking the max with 1
    // keeps the expected value at one or more.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    EXPECT_EQ(tessaly::loopThreads(0), cores);
    EXPECT_EQ(tessaly::loopThreads(-1), cores);
    EXPECT_EQ(tessaly::loopThreads(3), 3);
}

// A cancel flag stops the handing out of indices; those already taken finish.
TEST(ParallelFor, ACancelFlagStopsTheRestAndSaysSo) {
    // The flag is set from inside a body running on a worker, so it must be atomic; its address is
    // passed as parallelFor's optional fourth argument.
    std::atomic<bool> cancel{false};
    std::atomic<int> ran{0};
    const bool complete = tessaly::parallelFor(
        1000, 2,
        [&](int i) {
            ran.fetch_add(1);
            if (i == 10) cancel.store(true);
        },
        &cancel);
    EXPECT_FALSE(complete);
    // At least 11 runs means indices 0 to 10 all ran before the cancel; fewer than 1000 means
    // hand-outs stopped after it.
    EXPECT_GE(ran.load(), 11);
    EXPECT_LT(ran.load(), 1000);

    std::atomic<int> none{0};
    // The flag is still true here, so a loop that starts already cancelled runs no body and
    // reports itself incomplete.
    EXPECT_FALSE(tessaly::parallelFor(10, 2, [&](int) { none.fetch_add(1); }, &cancel));
    EXPECT_EQ(none.load(), 0);
}

// What one worker's state saw: the thread that made it, the threads that used it, and how
// many indices it served.
struct StateLog {
    int worker = -1;
    std::thread::id madeOn;
    std::set<std::thread::id> usedOn;
    int indices = 0;
};

TEST(ParallelForWithState, EachWorkerMakesItsStateOnceOnItsOwnThread) {
    for (const int threads : {1, 3, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::mutex lock;
        // made holds the raw pointers handed to the loop as states, and owned keeps them alive
        // after the loop so they can be inspected; both are guarded by lock, since workers make
        // their states concurrently.
        std::vector<StateLog*> made;
        std::vector<std::unique_ptr<StateLog>> owned;
        const auto makeState = [&](int worker) {
            auto log = std::make_unique<StateLog>();
            log->worker = worker;
            log->madeOn = std::this_thread::get_id();
            std::lock_guard<std::mutex> guard(lock);
            made.push_back(log.get());
            owned.push_back(std::move(log));
            // Returning the raw pointer makes the state type StateLog*, which the body receives as
            // its second argument.
            return made.back();
        };
        std::vector<std::atomic<int>> runs(500);
        const bool complete = tessaly::parallelForWithState(
            runs.size(), threads, makeState, [&](std::size_t i, StateLog* state) {
                runs[i].fetch_add(1);
                state->usedOn.insert(std::this_thread::get_id());  // only its own thread touches it
                ++state->indices;
            });
        EXPECT_TRUE(complete);
        for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << i;
        ASSERT_GE(made.size(), 1u);
        EXPECT_LE(made.size(), static_cast<std::size_t>(threads));
        std::set<int> numbers;
        std::set<std::thread::id> threadsSeen;
        int indices = 0;
        for (const StateLog* log : made) {
            numbers.insert(log->worker);
            threadsSeen.insert(log->madeOn);
            indices += log->indices;
            // A state that shows up on any thread other than the one that made it would mean
            // states were shared or moved between workers.
            for (const std::thread::id& user : log->usedOn) EXPECT_EQ(user, log->madeOn);
            // Worker 0 is the calling thread, the others are not.
            EXPECT_EQ(log->worker == 0, log->madeOn == std::this_thread::get_id()) << log->worker;
        }
        // Distinct worker numbers, distinct making threads, the presence of worker 0 and a total
        // of 500 indices together show that each worker made one state and that the states served
        // every index.
        EXPECT_EQ(numbers.size(), made.size()) << "a worker number was given twice";
        EXPECT_EQ(threadsSeen.size(), made.size()) << "a thread made two states";
        EXPECT_TRUE(numbers.count(0));
        EXPECT_EQ(indices, 500);
    }
}

// A state that is neither copyable nor movable stays where it was made.
class Pinned {
public:
    // With the copy constructor deleted, no move constructor is declared either; makeState's
    // prvalue Pinned(worker) is then built in place by guaranteed elision, and the body receives
    // it by reference.
    explicit Pinned(int worker) : worker(worker) {}
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;
    const int worker;
};

TEST(ParallelForWithState, AStateNeedNotMove) {
    std::atomic<int> sum{0};
    std::atomic<bool> wrongWorker{false};
    tessaly::parallelForWithState(
        10, 2, [](int worker) { return Pinned(worker); },
        [&](int i, Pinned& pinned) {
            sum.fetch_add(i);
            // With two threads the only worker numbers allowed are 0 and 1.
            if (pinned.worker < 0 || pinned.worker > 1) wrongWorker.store(true);
        });
    // 0 + 1 + ... + 9 = 45.
    EXPECT_EQ(sum.load(), 45);
    EXPECT_FALSE(wrongWorker.load());
}

// Each case gives a count, a thread request and the indices whose bodies throw; std::set orders
// them, so begin() is the lowest failing index.
struct Failure {
    std::size_t count;
    int threads;
    std::set<std::size_t> failing;
};

// The exception reaches the caller, never ends the program, and only once no body runs any
// more; it is the one of the lowest failed index, as a plain loop would have met it.
TEST(ParallelFor, TheCallerGetsTheLowestFailedIndexOnceEveryWorkerStopped) {
    const std::vector<Failure> cases = {
        {100, 1, {0}},  {100, 1, {37, 60}}, {100, 4, {0}},       {100, 4, {37}},
        {100, 8, {99}}, {100, 4, {37, 38, 90}}, {1000, 4, {900, 5, 500}}, {3, 8, {2, 1}},
    };
    for (const Failure& c : cases) {
        // For example, {900, 5, 500} gives 5, whichever of the three fails first in time.
        const std::size_t first = *c.failing.begin();
        SCOPED_TRACE(std::to_string(c.count) + " indices on " + std::to_string(c.threads) + " threads, first failure " +
                     std::to_string(first));
        std::atomic<int> running{0};
        // highest only ever rises: on failure, compare_exchange_weak reloads seen, and the loop
        // ends once seen is at least i.
        std::atomic<std::size_t> highest{0};
        try {
            tessaly::parallelFor(c.count, c.threads, [&](std::size_t i) {
                running.fetch_add(1);
                std::size_t seen = highest.load();
                while (i > seen && !highest.compare_exchange_weak(seen, i)) {
                }
                const bool fails = c.failing.count(i) > 0;
                // running drops before the throw, so a value of 0 in the handler shows that no
                // body was still mid-run when the exception reached the caller.
                running.fetch_sub(1);
                if (fails) throw std::runtime_error("index " + std::to_string(i));
            });
            // Reached only if parallelFor returned normally.
            ADD_FAILURE() << "no exception reached the caller";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "index " + std::to_string(first));
            EXPECT_EQ(running.load(), 0);
            // Alone, the loop stops right at its failure.
            if (c.threads == 1) {
                // With one worker, indices run in order, so none past the first failure may have
                // started; with {37, 60}, highest must be 37.
                EXPECT_EQ(highest.load(), first);
            }
        }
    }
}

// The higher index fails first in time; the lower one, already running then, still wins.
TEST(ParallelFor, ALowerFailureThatComesLaterStillWins) {
    std::atomic<bool> higherFailed{false};
    try {
        tessaly::parallelFor(50, 2, [&](int i) {
            // Index 1 spins until index 40 has started throwing; this needs the second worker to
            // reach index 40 while the first is held here.
            if (i == 1) {
                while (!higherFailed.load()) std::this_thread::yield();
                throw std::runtime_error("index 1");
            }
            if (i == 40) {
                higherFailed.store(true);
                throw std::runtime_error("index 40");
            }
        });
        ADD_FAILURE() << "no exception reached the caller";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "index 1");
    }
}

TEST(ParallelForWithState, AStateThatCannotBeMadeReachesTheCaller) {
    // Worker 0's state is made on the calling thread and worker 1's elsewhere, so both paths by
    // which makeState can throw are checked.
    for (const int failingWorker : {0, 1}) {
        SCOPED_TRACE("worker " + std::to_string(failingWorker));
        EXPECT_THROW(tessaly::parallelForWithState(
                         50, 2,
                         [&](int worker) {
                             if (worker == failingWorker) throw std::runtime_error("no scratch");
                             // makeState returns int, so the body takes int&.
                             return worker;
                         },
                         [&](int, int&) {}),
                     std::runtime_error);
    }
}

TEST(WorkBeside, GivesTheResultOrTheExceptionOfItsWork) {
    tessaly::WorkBeside<std::string> beside([] { return std::string("band"); });
    EXPECT_EQ(beside.take(), "band");

    tessaly::WorkBeside<int> failing([]() -> int { throw std::runtime_error("cancelled"); });
    // take() rethrows the exception the work threw.
    EXPECT_THROW(failing.take(), std::runtime_error);
}

TEST(WorkBeside, OverlapsTheCallerWhenAThreadIsGranted) {
    std::mutex gate;
    std::unique_lock<std::mutex> held(gate);
    std::thread::id ranOn;
    // The work cannot finish before the caller lets it: it only can on another thread.
    tessaly::WorkBeside<int> beside([&] {
        std::lock_guard<std::mutex> wait(gate);
        ranOn = std::this_thread::get_id();
        return 7;
    });
    // overlaps() is asserted while gate is still held, before the work can finish; take() follows
    // the unlock.
    ASSERT_TRUE(beside.overlaps());
    held.unlock();
    EXPECT_EQ(beside.take(), 7);
    EXPECT_NE(ranOn, std::this_thread::get_id());
}

// ---------------------------------------------------------------------------------------------
// A process that may start no thread at all: a child with RLIMIT_NPROC at zero (counted per
// user; root is exempt, so a root test first becomes the unprivileged "nobody").

[[noreturn]] void failIn(const char* what) {
    // std::_Exit skips destructors and atexit handlers; the death-test child reports only through
    // its exit code and stderr.
    std::fprintf(stderr, "%s\n", what);
    std::_Exit(1);
}

void forbidThreads() {
    // The group is set before the user, since after dropping root the process can no longer change
    // its group.
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) failIn("cannot become nobody");
    // Soft and hard limits are both zero, so the child cannot raise the limit back.
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) failIn("cannot set the thread limit");
    try {
        // std::thread throws std::system_error when no thread can be created, which is the
        // expected path here; a probe thread that runs ends the child with failure.
        std::thread probe([] {});
        probe.join();
        failIn("a thread started despite the limit");
    } catch (const std::system_error&) {
    }
}

void loopsOnTheCallingThreadAlone() {
    forbidThreads();
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<int> runs(300);
    // states counts makeState calls; exactly one is required even though 8 threads were requested.
    int states = 0;
    const bool complete = tessaly::parallelForWithState(
        runs.size(), 8, [&](int) { return ++states; },
        [&](std::size_t i, int&) {
            if (std::this_thread::get_id() != caller) failIn("an index ran on another thread");
            ++runs[i];
        });
    if (!complete || states != 1) failIn("the loop did not complete on one worker");
    for (const int r : runs)
        if (r != 1) failIn("an index did not run exactly once");
    try {
        // The failing body must still deliver its exception when the calling thread does all the
        // work.
        tessaly::parallelFor(10, 4, [](int i) {
            if (i == 4) throw std::runtime_error("index 4");
        });
        failIn("the exception was lost");
    } catch (const std::runtime_error&) {
    }
    // Exit code 0 is the only success signal that EXPECT_EXIT checks.
    std::_Exit(0);
}

void workBesideRunsWhenTaken() {
    forbidThreads();
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id ranOn;
    int started = 0;
    {
        tessaly::WorkBeside<int> beside([&] {
            ++started;
            ranOn = std::this_thread::get_id();
            return 11;
        });
        // Without a thread the work must wait for take() and then run on the caller.
        if (beside.overlaps()) failIn("the work claims a thread of its own");
        if (started != 0) failIn("the work ran before it was taken");
        if (beside.take() != 11 || ranOn != caller) failIn("the work did not run on the calling thread");
    }
    {
        // A WorkBeside destroyed without take() must not run its work; started staying at 1 checks
        // this.
        tessaly::WorkBeside<int> dropped([&] { return ++started; });
    }
    if (started != 1) failIn("work never taken was run");
    std::_Exit(0);
}

TEST(ParallelForWithoutThreads, TheCallingThreadDoesAllTheWork) {
    // The threadsafe style re-runs the test binary for each child instead of forking a process
    // that earlier tests left multithreaded; each child's setuid and thread limit stay out of the
    // main test process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(loopsOnTheCallingThreadAlone(), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(workBesideRunsWhenTaken(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
