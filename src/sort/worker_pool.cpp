/*
 * Runs one job on a fixed set of threads at once, the caller as index 0 and the workers as 1 and
 * up. run_on_all publishes the job under the mutex by raising generation_; each worker runs it and
 * counts running_ down. The caller waits for zero before returning, so the job it points to
 * outlives its use.
 */
#include "sort/worker_pool.h"

#include "os/temporary_file.h"

namespace kelvane::sort {

worker_pool::worker_pool(size_t threads) {
  if (threads <= 1) return;
  workers_.reserve(threads - 1);
  // Workers never take the signals that remove temporary files: those
  // always reach the main thread, which blocks them while it registers one.
  os::with_cleanup_signals_blocked([&] {
    for (size_t index = 1; index < threads; ++index) {
      workers_.emplace_back([this, index] { work(index); });
    }
  });
}

worker_pool::~worker_pool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  job_ready_.notify_all();
  // The jthreads join as they are destroyed.
}

void worker_pool::work(size_t index) {
  size_t seen = 0;
  for (;;) {
    const std::function<void(size_t)>* job;
    {
      std::unique_lock lock(mutex_);
      // seen keeps a worker that finishes early from running the same job twice.
      job_ready_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      job = job_;
    }
    std::exception_ptr failure;
    try {
      (*job)(index);
    } catch (...) {
      failure = std::current_exception();
    }
    const std::lock_guard lock(mutex_);
    if (failure && !failure_) failure_ = failure;
    if (--running_ == 0) job_done_.notify_all();
  }
}

void worker_pool::run_on_all(const std::function<void(size_t)>& job) {
  {
    const std::lock_guard lock(mutex_);
    job_ = &job;
    running_ = workers_.size();
    failure_ = nullptr;
    ++generation_;
  }
  job_ready_.notify_all();
  std::exception_ptr failure;
  try {
    job(0);
  } catch (...) {
    failure = std::current_exception();
  }
  // Waits even when job(0) threw, as workers may still be using job. The caller's own exception
  // then wins over the first one a worker recorded.
  std::unique_lock lock(mutex_);
  job_done_.wait(lock, [&] { return running_ == 0; });
  if (!failure) failure = failure_;
  failure_ = nullptr;
  job_ = nullptr;
  lock.unlock();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kelvane::sort
