#include "sort/buffer_layout.h"

#include <algorithm>

namespace kelvane::sort {

int64_t block_capacity(int64_t block_size) { return block_size / 8; }

int64_t buffer_length(int64_t block_size) { return block_capacity(block_size) * 8; }

int64_t range_count(int64_t total_size, int64_t block_size) {
  const int64_t length = buffer_length(block_size);
  return (total_size + length - 1) / length;
}

buffer_range range_of(int64_t k, int64_t total_size, int64_t block_size) {
  const int64_t length = buffer_length(block_size);
  const int64_t start = k * length;
  return buffer_range{start, std::min(start + length, total_size)};
}

int64_t window_values(int64_t ranges, int64_t block_size) {
  if (ranges <= 0) return 0;
  return block_size / ranges / 8;
}

}  // namespace kelvane::sort
