#include "threads/worker_pool.h"

#include <chrono>
#include <new>
#include <thread>
#include <utility>

#include "os/processors.h"

namespace kelvane::threads {
namespace {

// Jobs come in quick succession while a block is sorted, so a thread that
// waits spins this long before it sleeps: waking a sleeping thread costs
// more than most of the jobs themselves.
constexpr auto spin_time = std::chrono::microseconds(200);

template <typename Done>
bool spin_until(bool spin, Done done) {
  if (!spin) return done();
  const auto give_up = std::chrono::steady_clock::now() + spin_time;
  for (;;) {
    for (int i = 0; i < 16; ++i) {
      if (done()) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    // A thread of this pool that has lost its processor to another process
    // gets it back soonest if the spinners give theirs up now and then.
    std::this_thread::yield();
    if (std::chrono::steady_clock::now() > give_up) return false;
  }
}

}  // namespace

// More threads than processors take turns on them, and a spinning thread
// then holds a processor that the thread it waits for needs: each waits
// asleep at once. Settled before any worker starts, since every worker reads
// it from its first wait on.
worker_pool::worker_pool(size_t threads) : spin_(threads <= os::available_processors()) {
  if (threads > 1) {
    try {
      workers_.reserve(threads - 1);
      // Workers keep the signal mask they inherit: the handler that removes
      // the temporary files may run on any thread (os/signal_cleanup.h).
      for (size_t index = 1; index < threads; ++index) {
        std::optional<os::thread> worker = os::thread::start([this, index] { work(index); });
        if (!worker) break;
        workers_.push_back(std::move(*worker));
      }
    } catch (const std::bad_alloc&) {
      // No room to keep more threads: the pool runs with those it has.
    }
  }
}

worker_pool::~worker_pool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_.store(true);
  }
  job_ready_.notify_all();
  // The threads join as they are destroyed.
}

void worker_pool::record_failure(std::exception_ptr failure) {
  const std::lock_guard lock(mutex_);
  if (!failure_) failure_ = std::move(failure);
}

void worker_pool::work(size_t index) {
  size_t seen = 0;
  for (;;) {
    const auto has_news = [&] {
      return stopping_.load(std::memory_order_acquire) ||
             generation_.load(std::memory_order_acquire) != seen;
    };
    if (!spin_until(spin_, has_news)) {
      std::unique_lock lock(mutex_);
      job_ready_.wait(lock, has_news);
    }
    if (stopping_.load(std::memory_order_acquire)) return;
    seen = generation_.load(std::memory_order_acquire);
    const std::function<void(size_t)>* job = job_;
    try {
      (*job)(index);
    } catch (...) {
      record_failure(std::current_exception());
    }
    if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      const std::lock_guard lock(mutex_);
      job_done_.notify_all();
    }
  }
}

void worker_pool::run_on_all(const std::function<void(size_t)>& job) {
  job_ = &job;
  running_.store(workers_.size(), std::memory_order_relaxed);
  {
    const std::lock_guard lock(mutex_);
    failure_ = nullptr;
    generation_.fetch_add(1, std::memory_order_release);
  }
  job_ready_.notify_all();
  try {
    job(0);
  } catch (...) {
    record_failure(std::current_exception());
  }
  const auto all_done = [&] { return running_.load(std::memory_order_acquire) == 0; };
  if (!spin_until(spin_, all_done)) {
    std::unique_lock lock(mutex_);
    job_done_.wait(lock, all_done);
  }
  std::exception_ptr failure;
  {
    const std::lock_guard lock(mutex_);
    failure = std::exchange(failure_, nullptr);
  }
  if (failure) std::rethrow_exception(failure);
}

side_job::side_job(std::function<void()> job) {
  auto run = [this, job = std::move(job)] {
    try {
      job();
    } catch (...) {
      failure_ = std::current_exception();
    }
  };
  thread_ = os::thread::start(run);
  // No thread to be had: the job runs now, before the caller's own work,
  // which is the order one thread keeps anyway.
  if (!thread_) run();
}

side_job::~side_job() {
  if (thread_) thread_->join();
}

void side_job::wait() {
  if (thread_) thread_->join();
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace kelvane::threads
