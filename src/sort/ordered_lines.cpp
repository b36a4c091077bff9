/*
 * Puts the text of pieces merged side by side out in piece order. A piece claims slot p modulo the
 * slot count, then hands over its text in parts; a thread that hands over while nobody writes
 * becomes the writer and goes on through whatever is due and ready. The mutex guards the slots,
 * and writing_ keeps the output to one thread while the mutex is released.
 */
#include "sort/ordered_lines.h"

#include <functional>

#include "sort/merge_progress.h"
#include "sort/piece_bounds.h"

namespace kelvane::sort {

ordered_lines::ordered_lines(text::line_writer& output, size_t slots)
    : output_(output), entries_(slots) {
  for (size_t s = 0; s < slots; ++s) entries_[s].piece = s;
}

void ordered_lines::stop() {
  const std::lock_guard lock(mutex_);
  stopped_ = true;
  for (entry& slot : entries_) slot.changed.notify_all();
}

void ordered_lines::claim(size_t p) {
  std::unique_lock lock(mutex_);
  entry& slot = entries_[p % entries_.size()];
  slot.changed.wait(lock, [&] { return stopped_ || slot.piece == p; });
  if (stopped_) throw merge_stopped{};
}

void ordered_lines::hand_over(size_t p, std::string_view lines, size_t count,
                              std::span<const size_t> marks, bool last) {
  std::unique_lock lock(mutex_);
  if (stopped_) throw merge_stopped{};
  entry& slot = entries_[p % entries_.size()];
  slot.lines = lines;
  slot.count = count;
  slot.marks = marks;
  slot.ready = true;
  slot.last = last;
  // If another thread is writing, it finds this part itself: it checks ready again under the mutex
  // before it clears writing_.
  if (!writing_) write_due(lock);
  // The last part may still be unwritten here; the slot's next claim waits until it is.
  if (last) return;
  slot.changed.wait(lock, [&] { return stopped_ || !slot.ready; });
  if (stopped_) throw merge_stopped{};
}

void ordered_lines::write_with_dots(const entry& due) {
  const std::function<void()> dot = [this] {
    print_progress_dot();
    ++dots_printed_;
  };
  dot_ends_.clear();
  const auto count = static_cast<int64_t>(due.count);
  for (int64_t line = values_per_dot - written_ % values_per_dot; line <= count;
       line += values_per_dot) {
    // From the last mark before the line, line by line to its end.
    const auto marked = static_cast<size_t>(line) / lines_per_mark;
    size_t end = marked == 0 ? 0 : due.marks[marked - 1];
    for (size_t left = static_cast<size_t>(line) - marked * lines_per_mark; left > 0; --left) {
      end = due.lines.find('\n', end) + 1;
    }
    dot_ends_.push_back(end);
  }
  output_.write_lines(due.lines, dot_ends_, dot);
  written_ += count;
}

void ordered_lines::write_due(std::unique_lock<std::mutex>& lock) {
  writing_ = true;
  for (;;) {
    entry& due = entries_[due_ % entries_.size()];
    if (stopped_ || due.piece != due_ || !due.ready) break;
    // The part stays put without the lock, since its slot cannot be refilled while ready is set.
    lock.unlock();
    try {
      write_with_dots(due);
    } catch (...) {
      lock.lock();
      writing_ = false;
      // Stopped at once, before the failure reaches the pool: a piece that
      // handed over meanwhile would find these lines due and write them,
      // and print their dots, again.
      stopped_ = true;
      for (entry& slot : entries_) slot.changed.notify_all();
      throw;
    }
    lock.lock();
    due.ready = false;
    if (due.last) {
      // Passes the slot to the piece that claims it next: with 4 slots, piece 1 gives way to piece
      // 5.
      due.piece += entries_.size();
      ++due_;
    }
    due.changed.notify_all();
  }
  writing_ = false;
}

}  // namespace kelvane::sort
