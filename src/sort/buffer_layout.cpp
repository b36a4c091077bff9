/*
 * Derives run counts and byte ranges from sizes by integer arithmetic alone; run lengths must be
 * positive, since they are divided by.
 */
#include "sort/buffer_layout.h"

#include <algorithm>

namespace kelvane::sort {

// A remainder is dropped: 100 bytes hold 12 values, making a buffer of 96 bytes.
int64_t block_capacity(int64_t block_size) { return block_size / 8; }

int64_t buffer_length(int64_t block_size) { return block_capacity(block_size) * 8; }

// For 240 bytes in runs of 96, 335 / 96 gives 3 runs, the last from 192 to 240.
int64_t range_count(int64_t total_size, int64_t run_length) {
  return (total_size + run_length - 1) / run_length;
}

buffer_range range_of(int64_t k, int64_t total_size, int64_t run_length) {
  const int64_t start = k * run_length;
  // Once runs span the whole file their length can exceed what is left.
  return buffer_range{start, start + std::min(run_length, total_size - start)};
}

std::vector<buffer_range> ranges_of(int64_t first, int64_t count, int64_t total_size,
                                    int64_t run_length) {
  std::vector<buffer_range> ranges;
  ranges.reserve(static_cast<size_t>(count));
  for (int64_t k = first; k < first + count; ++k)
    ranges.push_back(range_of(k, total_size, run_length));
  return ranges;
}

// A capacity of 300 gives 100; below 3, the result stays 1.
int64_t minimum_window_values(int64_t capacity) {
  return std::max<int64_t>(1, std::min<int64_t>(512, capacity / 3));
}

}  // namespace kelvane::sort
