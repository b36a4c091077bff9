// Where each piece of a cut merge lies in every range, with every boundary
// between two pieces searched once: a piece finds where it ends and hands
// that to the next piece, whose start it is. Any number of threads take the
// pieces, each once and in ascending order, as the pool hands them out; the
// ends wait for their next piece in a ring of as many entries as pieces can
// be under way at once, and one more.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "sort/buffer_layout.h"
#include "sort/range_splitters.h"

namespace kelvane::sort {

// Thrown to a thread that waits on a piece of a merge that has failed
// elsewhere, to leave its piece; the failure itself is the one reported.
struct merge_stopped {};

class piece_bounds {
 public:
  piece_bounds(const range_splitters& cut, size_t under_way);

  // Piece p's byte range in every range. Waits for piece p - 1 to have
  // found where p starts; merge_stopped once stop() has been called.
  std::vector<buffer_range> take(size_t p);

  // Wakes every waiting thread with merge_stopped.
  void stop();

 private:
  struct found_end {
    int64_t boundary = 0;  // the boundary it holds
    bool taken = true;     // its piece has taken it as its start
    std::vector<int64_t> at;
  };

  const range_splitters& cut_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<found_end> ring_;
  bool stopped_ = false;
};

}  // namespace kelvane::sort
