// The merge of a sort run: every sorted buffer of the temporary file into the
// output. Each run being merged has a cursor with a read window; all windows
// together fit in one block. A tournament (loser) tree picks the smallest
// current value in log(run count) comparisons; on equal values the run nearer
// the start of the file wins, so equal values keep the file's order.
//
// When the buffers are so many that their windows would fall below 4 KiB,
// extra passes first merge groups of adjacent runs into longer runs in a
// second temporary file, in file order, until one pass with windows of at
// least 4 KiB remains. Every pass keeps to one block of memory for values.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "os/file.h"
#include "text/line_writer.h"

namespace kelvane::sort {

struct buffer_cursor {
  int64_t next_offset;  // first byte of the run not yet read into the window
  int64_t end_offset;   // one past the run's last byte
  size_t position;      // index of the current value in the window
  size_t count;         // values the last refill placed in the window
  uint64_t* window;     // raw binary64 bits, as the file holds them
  size_t window_capacity;
};

// Refills a used-up window with one positioned read, then returns the
// cursor's current value. It does not advance the cursor.
double peek_value(buffer_cursor& cursor, os::file_handle& temporary);

// The block is too small to merge this many buffers at all: it cannot hold a
// window for each, nor two windows and an output buffer for an extra pass.
struct too_many_buffers : std::runtime_error {
  too_many_buffers(int64_t buffers, int64_t block_size);
  int64_t buffers;
  int64_t block_size;
};

// How many runs each extra pass merges into one, fewest passes first and,
// among plans with that many passes, the smallest fan-in, so that windows are
// as large as they can be. Empty when one pass suffices.
std::vector<int64_t> plan_extra_passes(int64_t buffers, int64_t block_size);

// The last pass on its own: the runs of run_length bytes of a file of
// total_size bytes, each with a window of window_values values carved from
// memory, merged into the output with a progress dot every 100000 values.
void merge_into_output(os::file_handle& source, int64_t total_size, int64_t run_length,
                       size_t window_values, std::span<uint64_t> memory, text::line_writer& output);

// temporary is the file of sorted buffers, open for reading and writing: an
// extra pass may write into it once its contents have been merged away.
// memory holds the windows, as the raw bits of the values they hold; it must
// have room for block_size / 8 values.
void merge_buffers(os::file_handle& temporary, text::line_writer& output, int64_t block_size,
                   std::span<uint64_t> memory);

}  // namespace kelvane::sort
