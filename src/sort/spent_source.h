// Every pass of a merge reads its runs once, each from front to back, and
// nothing reads them again: the last pass's source is deleted after it, and
// an extra pass's is written over by a later pass or deleted at the end.
// Deleting the file freed all its pages at once, after the last line was
// written, while nothing else was left to do (87 ms for the 960 MB of D3 at
// 1.6 GB, 20 ms at 400 MB), and an extra pass held its source and its target
// whole side by side. So a pass gives its runs' pages back as it goes, each
// run's up to where no piece under way or still to come reads again. Behind
// the pieces merged, that is the start of the first piece not yet merged,
// less the stretch before a boundary that a search for a later boundary may
// read (range_splitters.h); and once only the last piece is left, how far it
// has read, so that a pass of one piece, as on one thread, gives its pages
// back as it goes and needs no more room on the disk than a pass on many
// threads.
#pragma once

#include <atomic>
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
  // runs: the runs that the pieces cut. searched_before: how many values
  // before a boundary its search may read. Once the last of the pieces is
  // merged, what is left goes with the file or a later pass's writes:
  // giving it back first would only cost the calls.
  spent_source(os::file_handle& source, std::span<const buffer_range> runs, size_t pieces,
               int64_t searched_before);

  // Piece p reads run r no more before offset. Once every piece before the
  // last is merged, nothing else reads the runs: the last one's reading
  // is the frontier.
  void read_to(size_t p, size_t r, int64_t offset);

  // Piece p has been merged: once every piece before it has been too, no
  // one reads before its ends.
  void merged(size_t p, std::span<const buffer_range> piece);

 private:
  struct release {
    int64_t offset;
    int64_t length;
  };

  // Takes run r's pages up to frontier, when they are a step's worth.
  void take_up_to(size_t r, int64_t frontier, std::vector<release>& releases);
  void give_back(const std::vector<release>& releases);

  os::file_handle& source_;
  size_t pieces_;
  int64_t searched_bytes_;
  int64_t step_;
  std::mutex mutex_;
  // The first piece not yet merged. The last piece's reading looks at it
  // without the lock: it only grows, and once it is the last piece, the
  // others' reads are over.
  std::atomic<size_t> unmerged_ = 0;
  // The ends of pieces merged after unmerged_.
  std::map<size_t, std::vector<int64_t>> merged_ahead_;
  std::vector<int64_t> given_back_;  // each run's bytes from its start given back
  std::atomic<bool> refused_ = false;
};

}  // namespace kelvane::sort
