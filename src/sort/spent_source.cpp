#include "sort/spent_source.h"

#include <algorithm>
#include <utility>

namespace kelvane::sort {
namespace {

// Releases go in whole pages, so that no page shared with a neighbouring
// run's bytes is touched.
constexpr int64_t page = 4096;

int64_t page_above(int64_t offset) { return (offset + page - 1) / page * page; }
int64_t page_below(int64_t offset) { return offset / page * page; }

// A release of at least this much, so that the calls are few: an eighth of a
// run, and at most 1 MiB.
int64_t step_for(std::span<const buffer_range> runs) {
  const int64_t run = runs.empty() ? 0 : runs.front().end - runs.front().start;
  return std::clamp<int64_t>(page_below(run / 8), page, int64_t{1} << 20);
}

}  // namespace

spent_source::spent_source(os::file_handle& source, std::span<const buffer_range> runs,
                           size_t pieces, int64_t searched_before)
    : source_(source),
      pieces_(pieces),
      searched_bytes_(searched_before * 8),
      step_(step_for(runs)) {
  given_back_.reserve(runs.size());
  for (const buffer_range& run : runs) given_back_.push_back(page_above(run.start));
}

void spent_source::take_up_to(size_t r, int64_t frontier, std::vector<release>& releases) {
  // A frontier before the run's start lies before what was given back,
  // which starts there: nothing to give.
  const int64_t unread = page_below(frontier);
  if (unread - given_back_[r] < step_) return;
  releases.push_back({given_back_[r], unread - given_back_[r]});
  given_back_[r] = unread;
}

void spent_source::read_to(size_t p, size_t r, int64_t offset) {
  // Only the last piece: the searches for later boundaries read behind the
  // others' ends, and the others' pages go back once they are merged.
  if (p + 1 != pieces_ || p != unmerged_.load(std::memory_order_acquire) ||
      refused_.load(std::memory_order_relaxed)) {
    return;
  }
  std::vector<release> releases;
  {
    const std::lock_guard lock(mutex_);
    take_up_to(r, offset, releases);
  }
  give_back(releases);
}

void spent_source::merged(size_t p, std::span<const buffer_range> piece) {
  std::vector<int64_t> ends(piece.size());
  for (size_t r = 0; r < piece.size(); ++r) ends[r] = piece[r].end;
  std::vector<release> releases;
  {
    const std::lock_guard lock(mutex_);
    merged_ahead_.emplace(p, std::move(ends));
    std::vector<int64_t> passed;
    size_t first = unmerged_;
    for (auto next = merged_ahead_.find(first); next != merged_ahead_.end();
         next = merged_ahead_.find(first)) {
      passed = std::move(next->second);
      merged_ahead_.erase(next);
      ++first;
    }
    unmerged_ = first;
    if (passed.empty() || first == pieces_ || refused_) return;
    for (size_t r = 0; r < given_back_.size(); ++r) {
      take_up_to(r, passed[r] - searched_bytes_, releases);
    }
  }
  give_back(releases);
}

void spent_source::give_back(const std::vector<release>& releases) {
  // Outside the lock: a release of a megabyte takes a while.
  for (const release& each : releases) {
    if (!source_.give_back(each.offset, each.length)) {
      // Nothing lost: the pages go when the file does.
      refused_ = true;
      return;
    }
  }
}

}  // namespace kelvane::sort
