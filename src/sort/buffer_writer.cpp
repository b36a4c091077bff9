#include "sort/buffer_writer.h"

#include <algorithm>

namespace kelvane::sort {
namespace {

// Values per write, 1 MiB: behind the filling, small enough that the next
// block's filling soon finds room, and large enough that the writes cost
// little more than the copying. Written at once on one thread, a block goes
// out in parts of this size too: the page cache meets a write of several
// megabytes into a new file with large pages, which may first have to be
// readied, and on the machine measured a block in one 10 MiB write took
// about ten times as long, in half the runs, as in writes of 1 MiB.
constexpr size_t values_per_write = size_t{1} << 17;

}  // namespace

buffer_writer::buffer_writer(os::file_handle& temporary, bool behind) : file_(temporary) {
  if (behind) thread_ = os::thread::start([this] { write_behind(); });
}

buffer_writer::~buffer_writer() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // The thread joins as it is destroyed.
}

void buffer_writer::start(std::span<const uint64_t> values, int64_t offset,
                          std::function<void()> written) {
  std::unique_lock lock(mutex_);
  values_ = values;
  offset_ = offset;
  written_ = 0;
  on_written_ = std::move(written);
  done_ = false;
  ready_ = 0;
  waiting_.clear();
}

void buffer_writer::ready(size_t first, size_t count) {
  std::unique_lock lock(mutex_);
  waiting_.emplace(first, count);
  for (auto next = waiting_.find(ready_); next != waiting_.end(); next = waiting_.find(ready_)) {
    ready_ += next->second;
    waiting_.erase(next);
  }
  if (thread_) {
    changed_.notify_all();
    return;
  }
  // Without a thread of its own, what is ready is written at once, by one
  // thread at a time: one that finds another writing leaves it the part.
  if (writing_) return;
  writing_ = true;
  try {
    while (!done_ && written_ < ready_) write_part(lock);
  } catch (...) {
    writing_ = false;
    throw;
  }
  writing_ = false;
}

// Under the lock on entry and on return, not while writing.
void buffer_writer::write_part(std::unique_lock<std::mutex>& lock) {
  const size_t from = written_;
  const size_t count = std::min(values_per_write, ready_ - from);
  const uint64_t* const data = values_.data() + from;
  const int64_t at = offset_ + static_cast<int64_t>(from * sizeof(uint64_t));
  lock.unlock();
  try {
    file_.write_all_at(reinterpret_cast<const char*>(data), count * sizeof(uint64_t), at);
  } catch (...) {
    lock.lock();
    throw;
  }
  lock.lock();
  written_ = from + count;
  changed_.notify_all();
  if (written_ < values_.size()) return;
  lock.unlock();
  try {
    on_written_();
  } catch (...) {
    lock.lock();
    throw;
  }
  lock.lock();
  done_ = true;
  changed_.notify_all();
}

void buffer_writer::write_behind() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || (!failure_ && !done_ && written_ < ready_); });
    if (stopping_) return;
    try {
      write_part(lock);
    } catch (...) {
      failure_ = std::current_exception();
      changed_.notify_all();
    }
  }
}

void buffer_writer::wait_written(size_t count) {
  std::unique_lock lock(mutex_);
  count = std::min(count, values_.size());
  changed_.wait(lock, [&] { return failure_ || written_ >= count; });
  if (failure_) std::rethrow_exception(failure_);
}

void buffer_writer::finish() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return failure_ || done_; });
  if (failure_) std::rethrow_exception(failure_);
}

}  // namespace kelvane::sort
