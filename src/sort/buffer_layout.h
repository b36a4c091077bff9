// The arithmetic of the temporary buffer file, shared by the phase that writes
// it and the passes that read it. The file is headerless: sorted runs of raw
// binary64 values, every one but the last of the same length, so where each
// run lies follows from that length and the file's size. After block sorting
// the runs are the buffers, one block's capacity each; every extra merge pass
// makes runs that are a whole number of buffers long. All sizes and offsets
// are 64-bit, so files of any size are laid out right.
#pragma once

#include <cstdint>
#include <vector>

namespace kelvane::sort {

struct buffer_range {
  int64_t start;  // byte offset of the run's first value
  int64_t end;    // byte offset one past its last value
};

// Values in one block: block_size / 8.
int64_t block_capacity(int64_t block_size);

// Bytes in every buffer but the last: the capacity times 8.
int64_t buffer_length(int64_t block_size);

// Runs of run_length bytes in a file of total_size bytes, the last one
// possibly shorter: total_size / run_length, rounded up.
int64_t range_count(int64_t total_size, int64_t run_length);

// Run k of the file; the last one ends at the file's end.
buffer_range range_of(int64_t k, int64_t total_size, int64_t run_length);

// Runs first to first + count - 1 of the file, in file order.
std::vector<buffer_range> ranges_of(int64_t first, int64_t count, int64_t total_size,
                                    int64_t run_length);

// The least window worth a positioned read: 4 KiB (512 values), or for
// blocks too small for that, a third of the block, so that an extra pass can
// still merge at least two runs with an output buffer beside their windows.
int64_t minimum_window_values(int64_t capacity);

}  // namespace kelvane::sort
