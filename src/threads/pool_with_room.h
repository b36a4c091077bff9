// Starting a pool under a capped address space (ulimit -v). Each thread
// started takes its stack out of the address space, and the stacks stay
// mapped once the threads have gone; so the memory that the work needs
// after the start is held while the threads start, and a cap that holds
// fewer of them keeps that room: the work goes on with the threads that
// started, as it does when the system refuses one.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

#include "threads/worker_pool.h"

namespace kelvane::threads {

// A pool of threads threads, or of half as many, and so on, the first for
// which room_for(count) bytes can be held while they start; where even one
// more thread's count finds no room, the caller's thread alone.
template <typename Room>
worker_pool start_pool_with_room(size_t threads, Room room_for) {
  for (; threads > 1; threads = (threads + 1) / 2) {
    std::unique_ptr<char[]> room;
    try {
      room = std::make_unique_for_overwrite<char[]>(room_for(threads));
    } catch (const std::bad_alloc&) {
      continue;
    }
    // The compiler may drop an allocation that nothing reads; this one must
    // be made.
    asm volatile("" : : "r"(room.get()) : "memory");
    return worker_pool(threads);
  }
  return worker_pool(1);
}

}  // namespace kelvane::threads
