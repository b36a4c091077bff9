#include "sort/piece_bounds.h"

#include <utility>

namespace kelvane::sort {

piece_bounds::piece_bounds(const range_splitters& cut, size_t under_way)
    : cut_(cut), ring_(under_way + 1) {
  // As if every entry had held a boundary before the first, taken by its
  // piece: boundary 0, which piece 0 finds for itself, and those below it.
  const auto size = static_cast<int64_t>(ring_.size());
  for (int64_t e = 0; e < size; ++e) ring_[static_cast<size_t>(e)].boundary = e == 0 ? 0 : e - size;
}

void piece_bounds::stop() {
  const std::lock_guard lock(mutex_);
  stopped_ = true;
  changed_.notify_all();
}

std::vector<buffer_range> piece_bounds::take(size_t p) {
  // The search runs outside the lock, beside the other pieces' searches.
  std::vector<int64_t> end = cut_.boundary(p + 1);
  std::vector<int64_t> start;
  if (p == 0) start = cut_.boundary(0);
  std::unique_lock lock(mutex_);
  // The last piece's end is no piece's start. An entry is free for boundary
  // b once it has held boundary b - ring size and that boundary's piece has
  // taken it: that piece comes before this one, so it is under way or done.
  const auto ring = static_cast<int64_t>(ring_.size());
  const auto end_boundary = static_cast<int64_t>(p + 1);
  if (p + 1 < cut_.piece_count()) {
    found_end& mine = ring_[(p + 1) % ring_.size()];
    changed_.wait(lock,
                  [&] { return stopped_ || (mine.boundary == end_boundary - ring && mine.taken); });
    if (stopped_) throw merge_stopped{};
    mine.boundary = end_boundary;
    mine.taken = false;
    mine.at = end;
    changed_.notify_all();
  }
  if (p > 0) {
    found_end& before = ring_[p % ring_.size()];
    changed_.wait(lock, [&] { return stopped_ || before.boundary == end_boundary - 1; });
    if (stopped_) throw merge_stopped{};
    start = std::move(before.at);
    before.taken = true;
    changed_.notify_all();
  }
  lock.unlock();
  return cut_.between(start, end);
}

}  // namespace kelvane::sort
