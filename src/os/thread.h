// A thread of the tool's own, started through the system-call seam so that a
// test can refuse it, as a process limit (ulimit -u, a cgroup's pids.max) or
// a capped address space (ulimit -v) does. A thread that cannot start is an
// answer, not an exception: the caller goes on with the threads it has.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <pthread.h>

namespace kelvane::os {

class thread {
 public:
  // Starts body on a new thread, or returns nothing when the system will
  // not start one (or the memory to describe it cannot be had). body must
  // not throw: nothing on a thread of its own can catch for it.
  static std::optional<thread> start(std::function<void()> body);

  thread(thread&& other) noexcept;
  // Joins the thread it had first.
  thread& operator=(thread&& other) noexcept;
  thread(const thread&) = delete;
  thread& operator=(const thread&) = delete;
  // Joins, if join() has not.
  ~thread();

  void join();

 private:
  explicit thread(pthread_t handle) : handle_(handle), joinable_(true) {}

  pthread_t handle_{};
  bool joinable_ = false;
};

}  // namespace kelvane::os
