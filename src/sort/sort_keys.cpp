#include "sort/sort_keys.h"

#include <algorithm>
#include <hwy/contrib/sort/vqsort.h>
#include <vector>

namespace kelvane::sort {
namespace {

// Below this many keys a range is sorted as it is: splitting it further
// would cost more in passes than it gains in balance.
constexpr size_t least_split_size = size_t{1} << 14;

// Checked on the way back, at the cost of one comparison per key: a sort
// library that has misordered doubles on some CPUs is not trusted blindly
// with integers on a CPU the tests never ran on.
bool sort_alone(std::span<uint64_t> keys) {
  const hwy::Sorter sorter;
  sorter(keys.data(), keys.size(), hwy::SortAscending());
  bool ordered = true;
  for (size_t i = 1; i < keys.size(); ++i) ordered &= keys[i - 1] <= keys[i];
  if (!ordered) std::sort(keys.begin(), keys.end());
  for (uint64_t& key : keys) key = bits_of_key(key);
  return ordered;
}

// The median of a few keys spread over the range.
uint64_t pick_pivot(std::span<const uint64_t> keys) {
  constexpr size_t samples = 31;
  uint64_t picked[samples];
  for (size_t i = 0; i < samples; ++i) picked[i] = keys[(keys.size() - 1) * i / (samples - 1)];
  std::nth_element(picked, picked + samples / 2, picked + samples);
  return picked[samples / 2];
}

// Moves the keys for which goes_left holds to the front and returns their
// count. Every step writes both places whatever the comparison says, so the
// loop has no branch to mispredict on random keys.
template <typename Predicate>
size_t partition_alone(uint64_t* keys, size_t size, Predicate goes_left) {
  size_t first = 0;
  for (size_t read = 0; read < size; ++read) {
    const uint64_t key = keys[read];
    keys[read] = keys[first];
    keys[first] = key;
    first += goes_left(key) ? size_t{1} : size_t{0};
  }
  return first;
}

// A stretch of misplaced keys: [start, start + length).
struct stretch {
  size_t start;
  size_t length;
};

// Moves the keys for which goes_left holds to the front of the range and
// returns how many there are. Each share of the range is partitioned by one
// thread; then the keys that went left in shares beyond the split swap
// places, in parallel, with those that stayed right in shares before it.
template <typename Predicate>
size_t partition_shared(std::span<uint64_t> keys, Predicate goes_left, worker_pool& pool) {
  const size_t shares = pool.size() * 2;
  std::vector<size_t> left_in(shares);
  const auto share_start = [&](size_t s) { return keys.size() * s / shares; };
  pool.for_each(shares, [&](size_t s) {
    uint64_t* const first = keys.data() + share_start(s);
    uint64_t* const last = keys.data() + share_start(s + 1);
    left_in[s] = partition_alone(first, static_cast<size_t>(last - first), goes_left);
  });
  size_t split = 0;
  for (const size_t count : left_in) split += count;
  std::vector<stretch> right_before;  // right keys in [0, split)
  std::vector<stretch> left_after;    // left keys in [split, size)
  for (size_t s = 0; s < shares; ++s) {
    const size_t start = share_start(s);
    const size_t boundary = start + left_in[s];
    const size_t end = share_start(s + 1);
    const size_t right_end = std::min(end, split);
    if (boundary < right_end) right_before.push_back({boundary, right_end - boundary});
    const size_t left_start = std::max(start, split);
    if (boundary > left_start) left_after.push_back({left_start, boundary - left_start});
  }
  size_t misplaced = 0;
  for (const stretch& s : right_before) misplaced += s.length;
  if (misplaced == 0) return split;
  // The i-th misplaced key on each side trade places; each thread takes a
  // contiguous run of i.
  const size_t parts = pool.size();
  pool.for_each(parts, [&](size_t part) {
    size_t i = misplaced * part / parts;
    const size_t stop = misplaced * (part + 1) / parts;
    size_t a = 0, a_offset = i;
    while (a_offset >= right_before[a].length) a_offset -= right_before[a++].length;
    size_t b = 0, b_offset = i;
    while (b_offset >= left_after[b].length) b_offset -= left_after[b++].length;
    while (i < stop) {
      const size_t run = std::min({stop - i, right_before[a].length - a_offset,
                                   left_after[b].length - b_offset});
      std::swap_ranges(keys.data() + right_before[a].start + a_offset,
                       keys.data() + right_before[a].start + a_offset + run,
                       keys.data() + left_after[b].start + b_offset);
      i += run;
      a_offset += run;
      b_offset += run;
      if (i < stop && a_offset == right_before[a].length) ++a, a_offset = 0;
      if (i < stop && b_offset == left_after[b].length) ++b, b_offset = 0;
    }
  });
  return split;
}

// Splits the range in two around a pivot from it: keys below the pivot, or
// where the pivot is the least key, keys up to it. Returns the split, or
// the range's size when every key is equal and the range is sorted already.
size_t split_range(std::span<uint64_t> keys, worker_pool& pool) {
  const uint64_t pivot = pick_pivot(keys);
  size_t split = partition_shared(keys, [pivot](uint64_t key) { return key < pivot; }, pool);
  if (split == 0) split = partition_shared(keys, [pivot](uint64_t key) { return key <= pivot; }, pool);
  return split;
}

}  // namespace

bool sort_keys_to_bits(std::span<uint64_t> keys) { return sort_alone(keys); }

bool sort_keys_to_bits(std::span<uint64_t> keys, worker_pool& pool) {
  if (pool.size() == 1 || keys.size() < 2 * least_split_size) return sort_alone(keys);
  struct range {
    std::span<uint64_t> keys;
    bool all_equal = false;
    size_t split = 0;
  };
  // Split level by level until there are a few ranges per thread, so that
  // ranges of different sizes still keep every thread busy. While there are
  // fewer ranges than threads, all threads share each partition; after
  // that, each thread partitions whole ranges of its own.
  const size_t wanted = pool.size() * 4;
  worker_pool alone(1);
  std::vector<range> ranges{{keys}};
  while (ranges.size() < wanted) {
    std::vector<size_t> splittable;
    for (size_t r = 0; r < ranges.size(); ++r) {
      if (!ranges[r].all_equal && ranges[r].keys.size() >= 2 * least_split_size) splittable.push_back(r);
    }
    if (splittable.empty()) break;
    if (splittable.size() >= pool.size()) {
      pool.for_each(splittable.size(), [&](size_t i) {
        range& r = ranges[splittable[i]];
        r.split = split_range(r.keys, alone);
      });
    } else {
      for (const size_t i : splittable) ranges[i].split = split_range(ranges[i].keys, pool);
    }
    std::vector<range> next;
    for (size_t r = 0, i = 0; r < ranges.size(); ++r) {
      if (i < splittable.size() && splittable[i] == r) {
        ++i;
        const range& whole = ranges[r];
        if (whole.split == whole.keys.size()) {
          next.push_back({whole.keys, true});
        } else {
          next.push_back({whole.keys.subspan(0, whole.split)});
          next.push_back({whole.keys.subspan(whole.split)});
        }
      } else {
        next.push_back(ranges[r]);
      }
    }
    ranges = std::move(next);
  }
  std::vector<char> ordered(ranges.size(), 1);
  pool.for_each(ranges.size(), [&](size_t r) {
    if (ranges[r].all_equal) {
      for (uint64_t& key : ranges[r].keys) key = bits_of_key(key);
    } else {
      ordered[r] = sort_alone(ranges[r].keys) ? 1 : 0;
    }
  });
  return std::all_of(ordered.begin(), ordered.end(), [](char each) { return each != 0; });
}

}  // namespace kelvane::sort
