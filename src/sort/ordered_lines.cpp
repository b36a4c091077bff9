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
  changed_.notify_all();
}

void ordered_lines::claim(size_t p) {
  std::unique_lock lock(mutex_);
  const entry& slot = entries_[p % entries_.size()];
  changed_.wait(lock, [&] { return stopped_ || slot.piece == p; });
  if (stopped_) throw merge_stopped{};
}

void ordered_lines::hand_over(size_t p, std::string_view lines, std::span<const size_t> dot_ends,
                              bool last) {
  std::unique_lock lock(mutex_);
  if (stopped_) throw merge_stopped{};
  entry& slot = entries_[p % entries_.size()];
  slot.lines = lines;
  slot.dot_ends = dot_ends;
  slot.ready = true;
  slot.last = last;
  if (!writing_) write_due(lock);
  if (last) return;
  changed_.wait(lock, [&] { return stopped_ || !slot.ready; });
  if (stopped_) throw merge_stopped{};
}

void ordered_lines::write_due(std::unique_lock<std::mutex>& lock) {
  static const std::function<void()> dot = print_progress_dot;
  writing_ = true;
  for (;;) {
    entry& due = entries_[due_ % entries_.size()];
    if (stopped_ || due.piece != due_ || !due.ready) break;
    lock.unlock();
    try {
      output_.write_lines(due.lines, due.dot_ends, dot);
    } catch (...) {
      lock.lock();
      writing_ = false;
      throw;
    }
    lock.lock();
    due.ready = false;
    if (due.last) {
      due.piece += entries_.size();
      ++due_;
    }
    changed_.notify_all();
  }
  writing_ = false;
}

}  // namespace kelvane::sort
