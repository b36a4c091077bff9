// The pieces of a merge that is cut into pieces, run side by side on a pool.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sort/piece_bounds.h"
#include "threads/worker_pool.h"

namespace kelvane::sort {

// Runs body(p, thread) for every piece on the pool. A piece that fails wakes
// the pieces that wait on it, which leave quietly: the first failure is the
// one the pool rethrows.
template <typename Stop, typename Body>
void for_each_piece(threads::worker_pool& pool, size_t pieces, Stop stop, Body body,
                    size_t runners = SIZE_MAX) {
  pool.for_each_on_thread(
      pieces,
      [&](size_t p, size_t thread) {
        try {
          body(p, thread);
        } catch (const merge_stopped&) {
        } catch (...) {
          stop();
          throw;
        }
      },
      runners);
}

}  // namespace kelvane::sort
