// The arithmetic of the temporary buffer file, shared by the phase that writes
// it and the phase that reads it. The file is headerless: sorted buffers of raw
// binary64 values, every one but the last holding exactly one block's capacity,
// so where each buffer lies follows from the block size and the file's size.
// All sizes and offsets are 64-bit, so files of any size are laid out right.
#pragma once

#include <cstdint>

namespace kelvane::sort {

struct buffer_range {
  int64_t start;  // byte offset of the buffer's first value
  int64_t end;    // byte offset one past its last value
};

// Values in one block: block_size / 8.
int64_t block_capacity(int64_t block_size);

// Bytes in every buffer but the last: the capacity times 8.
int64_t buffer_length(int64_t block_size);

// Buffers in a file of total_size bytes: total_size / buffer length, rounded up.
int64_t range_count(int64_t total_size, int64_t block_size);

// Buffer k of the file; the last one ends at the file's end.
buffer_range range_of(int64_t k, int64_t total_size, int64_t block_size);

// Values in each merge window when range_count windows share block_size bytes;
// 0 when there are more buffers than the block has values.
int64_t window_values(int64_t ranges, int64_t block_size);

}  // namespace kelvane::sort
