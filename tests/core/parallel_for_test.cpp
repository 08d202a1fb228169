// ctest-labels: threaded
#include "util/ParallelFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(ParallelFor, EveryIndexRunsExactlyOnce) {
    for (const int count : {0, 1, 7, 1000}) {
        for (const int threads : {1, 2, 8}) {
            SCOPED_TRACE(std::to_string(count) + " indices on " + std::to_string(threads) + " threads");
            std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
            std::mutex lock;
            std::set<std::thread::id> workers;
            const bool complete = tessaly::parallelFor(count, threads, [&](int i) {
                runs[static_cast<size_t>(i)].fetch_add(1);
                std::lock_guard<std::mutex> guard(lock);
                workers.insert(std::this_thread::get_id());
            });
            EXPECT_TRUE(complete);
            for (int i = 0; i < count; ++i) EXPECT_EQ(runs[static_cast<size_t>(i)].load(), 1) << i;
            EXPECT_LE(workers.size(), static_cast<size_t>(std::max(1, std::min(threads, count))));
        }
    }
}

// A cancel flag stops the handing out of indices; those already taken finish.
TEST(ParallelFor, ACancelFlagStopsTheRestAndSaysSo) {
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
    EXPECT_GE(ran.load(), 11);
    EXPECT_LT(ran.load(), 1000);

    std::atomic<int> none{0};
    EXPECT_FALSE(tessaly::parallelFor(10, 2, [&](int) { none.fetch_add(1); }, &cancel));
    EXPECT_EQ(none.load(), 0);
}

}  // namespace
