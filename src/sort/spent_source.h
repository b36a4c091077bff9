// The last pass of a merge reads its source once, each run from front to
// back, and the file is deleted after it; deleting it frees all its pages at
// once, after the last line is written, while nothing else is left to do:
// 87 ms for the 960 MB of D3 at 1.6 GB, 20 ms at 400 MB. So the pages go back
// while the merge goes on, given back by the threads that finish pieces, each
// run's up to where no piece under way or still to come reads again: the
// start of the first piece not yet merged, less the stretch before a boundary
// that a search for a later boundary may read (range_splitters.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <vector>

#include "os/file.h"
#include "sort/buffer_layout.h"

namespace kelvane::sort {

class spent_source {
 public:
  // searched_before: how many values before a boundary its search may read.
  // Once the last of the pieces is merged, what is left goes with the file:
  // giving it back first would only cost the calls.
  spent_source(os::file_handle& source, std::span<const buffer_range> runs, size_t pieces,
               int64_t searched_before);

  // Piece p has been merged, and piece holds its byte range in every run:
  // once every piece before it has been too, no one reads before its ends.
  void merged(size_t p, std::span<const buffer_range> piece);

 private:
  struct release {
    int64_t offset;
    int64_t length;
  };

  os::file_handle& source_;
  size_t pieces_;
  int64_t searched_bytes_;
  int64_t step_;
  std::mutex mutex_;
  size_t unmerged_ = 0;  // the first piece not yet merged
  // The ends of pieces merged after unmerged_.
  std::map<size_t, std::vector<int64_t>> merged_ahead_;
  std::vector<int64_t> given_back_;  // each run's bytes from its start given back
  bool refused_ = false;
};

}  // namespace kelvane::sort
