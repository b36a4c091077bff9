#include "sort/range_splitters.h"

#include <algorithm>
#include <queue>

namespace kelvane::sort {
namespace {

int64_t values_in(const buffer_range& range) {
  return (range.end - range.start) / static_cast<int64_t>(sizeof(uint64_t));
}

}  // namespace

uint64_t range_splitters::key_of(uint64_t bits) const {
  return together_ ? equality_key(bits, order_) : merge_key(bits, order_);
}

uint64_t range_splitters::key_at(size_t r, int64_t index) const {
  uint64_t bits;
  file_.read_exact_at(reinterpret_cast<char*>(&bits), sizeof bits,
                      ranges_[r].start + index * static_cast<int64_t>(sizeof bits));
  return key_of(bits);
}

// Samples a few values apart cost one read each as much as a stretch of a
// few KiB does: so they are read in stretches, each sample taken from the
// values read, and samples far apart one read each. Reads of one file from
// every thread at once contend for it in the kernel, so a read of one value
// costs as much as copying some 16 KiB: samples 728 values apart, as on
// D3 at 400 MB, took 10 ms one read each against 6.5 ms in stretches, and
// 748 apart at 1.6 GB 39 ms against 24 ms; at 2912 apart (D1) stretches
// took 2 ms against 1.
void range_splitters::read_samples(size_t r) {
  constexpr int64_t stretch_values = 8192;  // 64 KiB
  constexpr int64_t most_stride_read_whole = 2048;
  const int64_t values = values_in(ranges_[r]);
  const size_t first = first_sample_[r];
  if (stride_ > most_stride_read_whole) {
    for (size_t i = first; i < first_sample_[r + 1]; ++i) {
      samples_[i] = key_at(r, static_cast<int64_t>(i - first) * stride_);
    }
    return;
  }
  std::vector<uint64_t> stretch(static_cast<size_t>(std::min(stretch_values, values)));
  for (int64_t from = 0; from < values; from += stretch_values) {
    const int64_t count = std::min(stretch_values, values - from);
    file_.read_exact_at(reinterpret_cast<char*>(stretch.data()),
                        static_cast<size_t>(count) * sizeof(uint64_t),
                        ranges_[r].start + from * static_cast<int64_t>(sizeof(uint64_t)));
    // The first sample at or after from.
    for (int64_t at = (from + stride_ - 1) / stride_ * stride_; at < from + count; at += stride_) {
      samples_[first + static_cast<size_t>(at / stride_)] =
          key_of(stretch[static_cast<size_t>(at - from)]);
    }
  }
}

bool range_splitters::before(uint64_t key, size_t r, const splitter& s) const {
  if (together_) return key < s.key;
  return r < s.range ? key <= s.key : key < s.key;
}

range_splitters::range_splitters(os::file_handle& file, std::span<const buffer_range> ranges,
                                 int64_t piece_values, std::span<uint64_t> samples,
                                 threads::worker_pool& pool, value_order order,
                                 bool equal_values_together)
    : file_(file),
      order_(order),
      together_(equal_values_together),
      ranges_(ranges.begin(), ranges.end()) {
  int64_t total = 0;
  for (const buffer_range& range : ranges_) total += values_in(range);
  const auto count = static_cast<int64_t>(ranges_.size());
  const auto room = static_cast<int64_t>(samples.size());
  if (total <= piece_values || piece_values <= 0 || room < 2 * count) return;
  // Fine enough that a piece misses its size by a quarter at most, coarse
  // enough that the samples fit their memory.
  stride_ = std::max<int64_t>(1, piece_values / (4 * count));
  while (total / stride_ + count > room) stride_ *= 2;

  first_sample_.resize(ranges_.size() + 1);
  for (size_t r = 0; r < ranges_.size(); ++r) {
    const int64_t in_range = (values_in(ranges_[r]) + stride_ - 1) / stride_;
    first_sample_[r + 1] = first_sample_[r] + static_cast<size_t>(in_range);
  }
  samples_ = samples.first(first_sample_.back());
  pool.for_each(ranges_.size(), [&](size_t r) { read_samples(r); });

  // The samples in merge order, every `every`-th one a splitter.
  const size_t sample_count = samples_.size();
  const size_t pieces = static_cast<size_t>((total + piece_values - 1) / piece_values);
  const size_t every = std::max<size_t>(1, sample_count / pieces);
  const auto later = [](const splitter& a, const splitter& b) {
    return a.key != b.key ? a.key > b.key : a.range > b.range;
  };
  std::priority_queue<splitter, std::vector<splitter>, decltype(later)> heads(later);
  for (size_t r = 0; r < ranges_.size(); ++r) {
    if (first_sample_[r] < first_sample_[r + 1]) heads.push({samples_[first_sample_[r]], r, 0});
  }
  for (size_t taken = 0; !heads.empty(); ++taken) {
    splitter head = heads.top();
    heads.pop();
    if (taken > 0 && taken % every == 0) splitters_.push_back(head);
    const size_t next = first_sample_[head.range] + static_cast<size_t>(head.index / stride_) + 1;
    if (next < first_sample_[head.range + 1]) {
      heads.push({samples_[next], head.range, head.index + stride_});
    }
  }
}

int64_t range_splitters::count_before(const splitter& s, size_t r) const {
  // Kept together, the values equal to the splitter's before it in its own
  // range go after it too, so its range is searched like any other.
  if (r == s.range && !together_) return s.index;
  // Samples of range r before s, by binary search among them; the count
  // then lies after the last of them and up to the first that is not.
  const auto first = samples_.begin() + static_cast<std::ptrdiff_t>(first_sample_[r]);
  const auto last = samples_.begin() + static_cast<std::ptrdiff_t>(first_sample_[r + 1]);
  const auto sampled_before = static_cast<int64_t>(
      std::partition_point(first, last, [&](uint64_t key) { return before(key, r, s); }) - first);
  if (sampled_before == 0) return 0;
  int64_t low = (sampled_before - 1) * stride_ + 1;
  int64_t high = std::min(sampled_before * stride_, values_in(ranges_[r]));
  // A short stretch is read whole, one read instead of one per step; a
  // longer one is halved a value at a time down to that. Searched a value
  // at a time to the end, samples just over the stretch apart made eleven
  // reads of a value for each run at every boundary: 1.9 M reads of D3 at
  // 1.6 GB on 16 slots, whose run took 1.63 s against 1.52 s.
  constexpr int64_t most_read_whole = 1024;
  while (high - low > most_read_whole) {
    const int64_t middle = low + (high - low) / 2;
    if (before(key_at(r, middle), r, s)) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  uint64_t stretch[most_read_whole];
  const auto count = static_cast<size_t>(high - low);
  file_.read_exact_at(reinterpret_cast<char*>(stretch), count * sizeof(uint64_t),
                      ranges_[r].start + low * static_cast<int64_t>(sizeof(uint64_t)));
  const auto first_not_before = std::partition_point(
      stretch, stretch + count, [&](uint64_t bits) { return before(key_of(bits), r, s); });
  return low + (first_not_before - stretch);
}

std::vector<int64_t> range_splitters::boundary(size_t k) const {
  std::vector<int64_t> at(ranges_.size());
  for (size_t r = 0; r < ranges_.size(); ++r) {
    at[r] = k == 0                       ? 0
            : k == splitters_.size() + 1 ? values_in(ranges_[r])
                                         : count_before(splitters_[k - 1], r);
  }
  return at;
}

std::vector<buffer_range> range_splitters::between(const std::vector<int64_t>& from,
                                                   const std::vector<int64_t>& to) const {
  std::vector<buffer_range> bounds(ranges_.size());
  for (size_t r = 0; r < ranges_.size(); ++r) {
    bounds[r] = {ranges_[r].start + from[r] * 8, ranges_[r].start + to[r] * 8};
  }
  return bounds;
}

int64_t range_splitters::values_before(std::span<const buffer_range> piece) const {
  int64_t before_piece = 0;
  for (size_t r = 0; r < ranges_.size(); ++r) {
    before_piece += (piece[r].start - ranges_[r].start) / 8;
  }
  return before_piece;
}

}  // namespace kelvane::sort
