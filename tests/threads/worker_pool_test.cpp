#include "threads/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/refused_threads.h"

namespace kelvane::threads {
namespace {

constexpr size_t thread_counts[] = {1, 2, 3, 8, 17};

TEST(worker_pool, for_each_runs_every_index_once_on_the_pool_s_threads) {
  for (const size_t threads : thread_counts) {
    worker_pool pool(threads);
    ASSERT_EQ(pool.size(), threads);
    for (const size_t count : {size_t{0}, size_t{1}, size_t{5}, size_t{1000}}) {
      std::vector<std::atomic<int>> runs(count);
      std::vector<std::atomic<int>> on_thread(threads);
      pool.for_each_on_thread(count, [&](size_t k, size_t thread) {
        ++runs[k];
        ++on_thread[thread];
      });
      for (size_t k = 0; k < count; ++k) EXPECT_EQ(runs[k].load(), 1) << k;
      int total = 0;
      for (const auto& each : on_thread) total += each.load();
      EXPECT_EQ(total, static_cast<int>(count));
    }
  }
}

// A body that throws ends the loop: the indices still to be handed out are
// not worth running, since the run fails with that exception anyway. The
// first index throws; the others wait for it, so that each thread holds one
// index when it does.
TEST(worker_pool, for_each_hands_out_no_index_once_a_body_has_thrown) {
  for (const size_t threads : thread_counts) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    worker_pool pool(threads);
    std::atomic<bool> thrown{false};
    std::atomic<size_t> ran{0};
    try {
      pool.for_each(1000, [&](size_t k) {
        ++ran;
        if (k == 0) {
          thrown = true;
          throw std::runtime_error("body 0");
        }
        // An index begun while the exception is on its way does not end
        // before the pool has seen it.
        if (thrown) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          return;
        }
        while (!thrown) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), "body 0");
    }
    // Each other thread finishes the index it held, and takes more only
    // while the exception is on its way: on a quiet machine one more at most,
    // but a thrower kept off its processor for a while (under qemu on a busy
    // machine it was: 5 indices ran on 2 threads) lets the others begin more,
    // 10 ms each. A pool that went on handing them out would run all 1000.
    EXPECT_LT(ran.load(), size_t{200});
  }
}

// Whichever thread throws first, the caller's or a worker's, its exception
// is the one rethrown; and the pool serves the next job as before.
TEST(worker_pool, the_first_exception_thrown_is_rethrown_whichever_thread_threw_it) {
  for (const size_t first : {size_t{0}, size_t{1}, size_t{2}}) {
    SCOPED_TRACE("first thrown on thread " + std::to_string(first));
    worker_pool pool(3);
    std::atomic<bool> thrown{false};
    try {
      pool.run_on_all([&](size_t thread) {
        if (thread == first) {
          thrown = true;
          throw std::runtime_error("first");
        }
        while (!thrown) std::this_thread::yield();
        // Long enough for the first to have been caught and kept.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        throw std::runtime_error("later");
      });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), "first");
    }
    std::atomic<int> ran{0};
    pool.run_on_all([&](size_t) { ++ran; });
    EXPECT_EQ(ran.load(), 3);
  }
}

using testing::refused_threads;

TEST(worker_pool, runs_with_the_threads_it_could_start) {
  // Refused at the first, a middle and the last of seven workers.
  for (const int allowed : {0, 3, 6}) {
    SCOPED_TRACE("threads started " + std::to_string(allowed));
    const refused_threads refused(allowed);
    worker_pool pool(8);
    EXPECT_EQ(pool.size(), static_cast<size_t>(allowed) + 1);
    std::vector<std::atomic<int>> runs(500);
    pool.for_each(runs.size(), [&](size_t k) { ++runs[k]; });
    for (const auto& each : runs) EXPECT_EQ(each.load(), 1);
  }
}

TEST(side_job, runs_beside_the_caller_or_at_once_when_no_thread_starts) {
  for (const int allowed : {1, 0}) {
    SCOPED_TRACE(allowed == 1 ? "on a thread" : "no thread");
    const refused_threads refused(allowed);
    std::atomic<bool> done{false};
    side_job job([&] { done = true; });
    job.wait();
    EXPECT_TRUE(done.load());
    side_job failing([] { throw std::runtime_error("side"); });
    EXPECT_THROW(failing.wait(), std::runtime_error);
  }
}

}  // namespace
}  // namespace kelvane::threads
