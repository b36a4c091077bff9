// Thread creation refused from its n-th call on, as a process limit (ulimit
// -u, a cgroup's pids.max) or a capped address space refuses it, through the
// system-call seam.
#pragma once

#include <atomic>
#include <cerrno>

#include "os/system_calls.h"

namespace kelvane::testing {

inline std::atomic<int> thread_creations_left{0};

inline int refusing_create_thread(pthread_t* thread, const pthread_attr_t* attributes,
                                  void* (*start)(void*), void* argument) {
  if (thread_creations_left.fetch_sub(1) <= 0) return EAGAIN;
  return os::real_calls().create_thread(thread, attributes, start, argument);
}

// While it lives, the first `allowed` threads start and every later one is
// refused.
struct refused_threads {
  explicit refused_threads(int allowed) : in_force(table(allowed)) {}
  static os::system_calls table(int allowed) {
    thread_creations_left = allowed;
    os::system_calls calls = os::real_calls();
    calls.create_thread = refusing_create_thread;
    return calls;
  }
  os::replaced_system_calls in_force;
};

}  // namespace kelvane::testing
