// A fixed set of threads that run one job at a time, all together: the
// calling thread takes part as thread 0, so a pool of one thread runs every
// job inline and starts no thread at all. It knows nothing of what the jobs
// do.
//
// Failures: an exception thrown by a job on any thread, the calling one
// included, is rethrown on the calling thread once every thread has left
// the job; when several throw, the one rethrown is the first thrown, and in
// for_each no index is handed out once a body has thrown. A failure in a
// worker so takes the same path as one on the calling thread.
//
// A thread that the system will not start (a process limit, a capped
// address space) is no failure: the pool runs with the threads it could
// start, down to the calling thread alone, and size() says how many.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "os/thread.h"

namespace kelvane::threads {

class worker_pool {
 public:
  // Asks for threads threads, the caller's among them.
  explicit worker_pool(size_t threads);
  ~worker_pool();
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;

  // The threads that run each job: those that started, and the caller.
  size_t size() const { return workers_.size() + 1; }

  // Runs job(t) on every thread t in [0, size()), t = 0 on the caller, and
  // returns when all have returned.
  void run_on_all(const std::function<void(size_t)>& job);

  // Runs body(k) for every k in [0, count), each k at most once, handed out
  // in ascending order one at a time to whichever thread is free.
  template <typename Body>
  void for_each(size_t count, Body&& body) {
    for_each_on_thread(count, [&](size_t k, size_t) { body(k); });
  }

  // The same, with body(k, t) told which thread t it runs on, so that it can
  // use memory of that thread's own; only threads below runners take part.
  template <typename Body>
  void for_each_on_thread(size_t count, Body&& body, size_t runners = SIZE_MAX) {
    if (count == 0) return;
    if (size() == 1 || count == 1 || runners <= 1) {
      for (size_t k = 0; k < count; ++k) body(k, size_t{0});
      return;
    }
    std::atomic<size_t> next{0};
    run_on_all([&](size_t thread) {
      if (thread >= runners) return;
      for (size_t k = next.fetch_add(1); k < count; k = next.fetch_add(1)) {
        try {
          body(k, thread);
        } catch (...) {
          // What is left is not worth doing: the run fails with this.
          next.store(count);
          throw;
        }
      }
    });
  }

 private:
  void work(size_t index);
  // Keeps the first failure of the current job.
  void record_failure(std::exception_ptr failure);

  // The job and the count of workers still in it pass between threads
  // through generation_ and running_; the mutex guards failure_ and the
  // sleeping on the condition variables.
  const bool spin_;  // whether a waiting thread spins before it sleeps
  std::mutex mutex_;
  std::condition_variable job_ready_;
  std::condition_variable job_done_;
  const std::function<void(size_t)>* job_ = nullptr;
  std::atomic<size_t> generation_{0};
  std::atomic<size_t> running_{0};
  std::atomic<bool> stopping_{false};
  std::exception_ptr failure_;
  std::vector<os::thread> workers_;
};

// One piece of work beside whatever the caller does meanwhile, on a thread
// of its own, or at once on the caller's when no thread can be started.
// wait() returns once it is done and rethrows what it threw; the destructor
// waits too.
class side_job {
 public:
  explicit side_job(std::function<void()> job);
  side_job(const side_job&) = delete;
  side_job& operator=(const side_job&) = delete;
  ~side_job();

  void wait();

 private:
  std::exception_ptr failure_;
  std::optional<os::thread> thread_;
};

}  // namespace kelvane::threads
