// One pass of the merge, cut into pieces that the pool's threads merge side
// by side: the runs are cut by splitters (range_splitters.h) so that every
// piece is merged on its own by the one merge of merge_ranges.h, and the
// pieces put side by side are the merge of the whole. On one thread, or
// where the block is too small to share, the pass is one piece on the
// calling thread, with the block for its windows.
//
// A pass into runs writes raw values, 8 bytes each, so each piece knows
// where its output goes and writes it there itself. The last pass writes
// text, whose length is known only once it is formatted: each piece formats
// into a buffer of its slot, and the text goes out in piece order
// (ordered_lines.h), with the progress dots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "os/file.h"
#include "sort/merge_settings.h"
#include "sort/value_order.h"
#include "text/line_writer.h"
#include "threads/worker_pool.h"

namespace kelvane::sort {

// Merges each group of fan_in adjacent runs of run_length bytes of source
// (total_size bytes in all) into one run of target, at the same place, in
// the order. memory is the block.
void merge_into_runs(os::file_handle& source, os::file_handle& target, int64_t total_size,
                     int64_t run_length, int64_t fan_in, std::span<uint64_t> memory,
                     threads::worker_pool& pool, value_order order);

// Merges the runs of source into output as value lines, as the settings
// ask, with a progress dot after every 100000th line. memory holds the
// windows; an os::failure of action merge when it has fewer values than
// there are runs. The slots' buffers take text_bytes in all. No runs, no
// output.
void merge_into_lines(os::file_handle& source, int64_t total_size, int64_t run_length,
                      std::span<uint64_t> memory, size_t text_bytes, text::line_writer& output,
                      threads::worker_pool& pool, const merge_settings& settings);

}  // namespace kelvane::sort
