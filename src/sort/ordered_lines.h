// The text of a merge cut into pieces, written to the output in piece order,
// whichever threads merged the pieces. Each piece formats its lines into the
// buffer of its slot (piece p has slot p % slots) and hands the buffer over
// when it is full or the piece is done. Whoever hands over the text that is
// due next writes it, and every later one that is ready, so that one thread
// writes all: a merge on one thread writes each buffer as soon as it is full,
// and on many, the others go on merging meanwhile.
//
// The text goes through the output's own buffer, which goes out before a
// line that does not fit, and the progress dots come between the writes
// where a merge that wrote one value at a time would print them, so the
// writes and the dots fall alike on any number of threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "text/line_writer.h"

namespace kelvane::sort {

class ordered_lines {
 public:
  ordered_lines(text::line_writer& output, size_t slots);

  // Waits until piece p may fill its slot: the piece before it there has
  // been written whole.
  void claim(size_t p);

  // Hands over piece p's next lines, with where in them each line ends that
  // a dot follows. Unless they are the piece's last, returns once they are
  // written, so that the buffer can be filled again; the last ones may be
  // written later, and stay in the slot's buffer until then.
  void hand_over(size_t p, std::string_view lines, std::span<const size_t> dot_ends, bool last);

  // Wakes every waiting thread with merge_stopped (piece_bounds.h).
  void stop();

 private:
  struct entry {
    size_t piece;  // the piece the slot serves now
    std::string_view lines;
    std::span<const size_t> dot_ends;
    bool ready = false;  // handed over, not yet written
    bool last = false;
  };

  // Writes what is due for as long as it is ready; the lock is held on
  // entry and on return, not while writing.
  void write_due(std::unique_lock<std::mutex>& lock);

  text::line_writer& output_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<entry> entries_;
  size_t due_ = 0;  // the piece whose text comes next
  bool writing_ = false;
  bool stopped_ = false;
};

}  // namespace kelvane::sort
