// The text of a merge cut into pieces, written to the output in piece order,
// whichever threads merged the pieces. Each piece formats its lines into the
// buffer of its slot (piece p has slot p % slots) and hands the buffer over
// when it is full or the piece is done. Whoever hands over the text that is
// due next writes it, and every later one that is ready, so that one thread
// writes all: a merge on one thread writes each buffer as soon as it is full,
// and on many, the others go on merging meanwhile.
//
// The text goes through the output's own buffer, which goes out before a
// line that does not fit, and a progress dot follows every 100000th line
// written, where a merge that wrote one line at a time would print it, so
// the writes and the dots fall alike on any number of threads. The writer
// counts the lines, since a piece that drops repeated values cannot know
// how many lines come before its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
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

  // Hands over piece p's next lines: count lines, with the end of every
  // lines_per_mark-th of them in marks, so that the writer finds any line
  // quickly. Unless they are the piece's last, returns once they are
  // written, so that the buffer can be filled again; the last ones may be
  // written later, and stay in the slot's buffer until then.
  void hand_over(size_t p, std::string_view lines, size_t count, std::span<const size_t> marks,
                 bool last);

  static constexpr size_t lines_per_mark = 1024;

  // The dots printed, once the pieces' threads have left.
  int64_t dots_printed() const { return dots_printed_; }

  // Wakes every waiting thread with merge_stopped (piece_bounds.h).
  void stop();

 private:
  // Each slot has its own wake-up, so that a write wakes only the threads
  // that wait on its slot: waking all of them at every write kept the
  // writer in wake-ups, and on a virtual machine each one of an idle
  // processor is slow.
  struct entry {
    std::condition_variable changed;
    size_t piece = 0;  // the piece the slot serves now
    std::string_view lines;
    size_t count = 0;
    std::span<const size_t> marks;
    bool ready = false;  // handed over, not yet written
    bool last = false;
  };

  // Writes what is due for as long as it is ready; the lock is held on
  // entry and on return, not while writing.
  void write_due(std::unique_lock<std::mutex>& lock);
  // Writes the lines with the dots that fall among them.
  void write_with_dots(const entry& due);

  text::line_writer& output_;
  std::mutex mutex_;
  std::vector<entry> entries_;
  size_t due_ = 0;  // the piece whose text comes next
  bool writing_ = false;
  // Only the writer's: the lines written so far, and where in the lines
  // being written each dot goes.
  int64_t written_ = 0;
  int64_t dots_printed_ = 0;
  std::vector<size_t> dot_ends_;
  bool stopped_ = false;
};

// A piece's lines in its slot's buffer, for ordered_lines: each line is put
// where room() points, and the buffer is handed over first when the next
// line might not fit, with the end of every lines_per_mark-th line marked
// for the writer.
class slot_text {
 public:
  slot_text(ordered_lines& lines, size_t piece, std::span<char> text, std::vector<size_t>& marks)
      : lines_(lines), piece_(piece), text_(text), marks_(marks) {
    marks_.clear();
  }

  size_t capacity() const { return text_.size(); }
  // Where a line of at most most bytes goes (most at most capacity()).
  char* room(size_t most) {
    if (text_.size() - used_ < most) {
      lines_.hand_over(piece_, {text_.data(), used_}, count_, marks_, false);
      marks_.clear();
      used_ = 0;
      count_ = 0;
    }
    return text_.data() + used_;
  }
  // The line put at room() took length bytes.
  void add(size_t length) {
    used_ += length;
    if (++count_ % ordered_lines::lines_per_mark == 0) marks_.push_back(used_);
  }
  // The lines in the buffer now, all after the last hand-over.
  size_t held() const { return count_; }
  void finish() { lines_.hand_over(piece_, {text_.data(), used_}, count_, marks_, true); }

 private:
  ordered_lines& lines_;
  size_t piece_;
  std::span<char> text_;
  std::vector<size_t>& marks_;
  size_t used_ = 0;
  size_t count_ = 0;
};

}  // namespace kelvane::sort
