// The second phase of a sort run: merges every sorted buffer of the temporary
// file into the output in one pass. Each buffer has a cursor with a read
// window; all windows together fit in one block. A tournament (loser) tree
// picks the smallest current value in log(buffer count) comparisons; on equal
// values the buffer nearer the start of the file wins, so equal values keep
// the file's order.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>

#include "os/file.h"
#include "text/line_writer.h"

namespace kelvane::sort {

struct buffer_cursor {
  int64_t next_offset;  // first byte of the buffer not yet read into the window
  int64_t end_offset;   // one past the buffer's last byte
  size_t position;      // index of the current value in the window
  size_t count;         // values the last refill placed in the window
  double* window;
  size_t window_capacity;
};

// Refills a used-up window with one positioned read, then returns the
// cursor's current value. It does not advance the cursor.
double peek_value(buffer_cursor& cursor, os::file_handle& temporary);

// There are more buffers than one block's memory can give windows to.
struct too_many_buffers : std::runtime_error {
  too_many_buffers(int64_t buffers, int64_t block_size);
  int64_t buffers;
  int64_t block_size;
};

// memory holds the windows; it must have room for block_size / 8 values.
void merge_buffers(os::file_handle& temporary, text::line_writer& output, int64_t block_size,
                   std::span<double> memory);

}  // namespace kelvane::sort
