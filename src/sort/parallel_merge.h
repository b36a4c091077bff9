// Merge passes on many threads. Each pass is cut into pieces by splitters
// (range_splitters.h), so that every piece is merged on its own by the one
// merge of merge_ranges.h, and the pieces side by side are the one-thread
// merge's output.
//
// The last pass writes text, whose length is known only once it is
// formatted, so it runs as an ordered pipeline: the workers merge and format
// pieces into text buffers of their own, and the calling thread writes the
// buffers in piece order and prints the progress dots. An extra pass writes
// raw values, 8 bytes each, so every piece knows where its output goes and
// writes it there itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "os/file.h"
#include "sort/buffer_layout.h"
#include "text/line_writer.h"
#include "threads/worker_pool.h"

namespace kelvane::sort {

// Merges the runs of run_length bytes of source (total_size bytes in all)
// into output, with a dot every 100000 values. memory is the block; the text
// buffers take text_bytes. False, with nothing done, when the pool has one
// thread or the memory is too small to share among several pieces.
bool merge_into_text(os::file_handle& source, int64_t total_size, int64_t run_length,
                     std::span<uint64_t> memory, size_t text_bytes, text::line_writer& output,
                     threads::worker_pool& pool);

// Merges each group of fan_in adjacent runs of source into one run of
// target, at the same place. False, with nothing done, as above.
bool merge_groups(os::file_handle& source, os::file_handle& target, int64_t total_size,
                  int64_t run_length, int64_t fan_in, std::span<uint64_t> memory,
                  threads::worker_pool& pool);

}  // namespace kelvane::sort
