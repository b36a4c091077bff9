// Writes each sorted block to the temporary file as its buffer, behind the
// filling of the next block: the kernel takes a file's writes one at a time,
// so the writes go out on a thread of their own while every thread of the
// pool reads and converts the next block's lines into the same memory, each
// part of it once the writes have passed it. On one thread, or when no
// thread can be started, the writes are made at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>

#include "os/file.h"
#include "os/thread.h"

namespace kelvane::sort {

class buffer_writer {
 public:
  // behind: whether to write on a thread of its own.
  buffer_writer(os::file_handle& temporary, bool behind);
  // Waits for the writes under way; a failure of theirs is lost then, since
  // another failure is in flight.
  ~buffer_writer();
  buffer_writer(const buffer_writer&) = delete;
  buffer_writer& operator=(const buffer_writer&) = delete;

  // Writes the values at offset in the file, in order, as far as they are
  // ready (ready() says so of each part, in any order); they must stay as
  // they are until written. written() runs once they all are, on the thread
  // that wrote them. The buffer before must be finished.
  void start(std::span<const uint64_t> values, int64_t offset, std::function<void()> written);
  // values[first, first + count) is ready to be written. Any thread.
  void ready(size_t first, size_t count);
  // Waits until the first count values of the buffer being written are in
  // the file, so that their memory may be used again; rethrows the writes'
  // failure.
  void wait_written(size_t count);
  // Waits until the whole buffer is written and its written() has run;
  // rethrows the writes' failure.
  void finish();

 private:
  void write_behind();
  void write_part(std::unique_lock<std::mutex>& lock);

  os::file_handle& file_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::span<const uint64_t> values_;
  int64_t offset_ = 0;
  size_t written_ = 0;  // values of values_ in the file
  std::function<void()> on_written_;
  bool done_ = true;  // written, and on_written_ has run
  // The values from 0 to ready_ are ready; parts ready beyond them wait in
  // waiting_, by their first value.
  size_t ready_ = 0;
  std::map<size_t, size_t> waiting_;
  bool writing_ = false;  // a thread is in write_part
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::optional<os::thread> thread_;
};

}  // namespace kelvane::sort
