// The merge of a sort run: every sorted buffer of the temporary file into the
// output. Each run being merged has a cursor with a read window; all windows
// together fit in one block. A tournament (loser) tree picks the next value
// in the run's order in log(run count) comparisons; on equal keys the run
// nearer the start of the file wins, so equal values keep the file's order.
//
// When the buffers are so many that their windows would fall below 4 KiB,
// extra passes first merge groups of adjacent runs into longer runs in a
// second temporary file, in file order, until one pass with windows of at
// least 4 KiB remains. Every pass keeps to one block of memory for values.
// Every pass is cut into pieces that the pool's threads merge side by side
// (merge_pieces.h), one piece on one thread; the output is the same.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "os/file.h"
#include "sort/merge_settings.h"
#include "text/line_writer.h"
#include "threads/worker_pool.h"

namespace kelvane::sort {

// How many runs each extra pass merges into one: empty when one pass
// suffices, else the fewest passes that leave no more runs than the last pass
// can give windows of the least size, every pass with the same fan-in. That
// fan-in starts from the balanced ceil(buffers^(1/(passes + 1))), which gives
// the extra passes and the last one about as many runs each, and is raised
// only as far as those passes need. A block too small to merge this many
// buffers at all, one that can hold neither a window for each nor two windows
// and an output buffer for an extra pass, is an os::failure of action merge
// with the count and the block size. The plan depends on the buffers and the
// block alone, never on the threads, so the console shows the same passes
// with any thread count.
std::vector<int64_t> plan_extra_passes(int64_t buffers, int64_t block_size);

// temporary is the file of sorted buffers, open for reading and writing: an
// extra pass may write into it once its contents have been merged away.
// memory holds the windows, as the raw bits of the values they hold; it must
// have room for block_size / 8 values.
// text_bytes bounds the text that the threads format ahead of the writer.
void merge_buffers(os::file_handle& temporary, text::line_writer& output, int64_t block_size,
                   std::span<uint64_t> memory, threads::worker_pool& pool, size_t text_bytes,
                   const merge_settings& settings = {});

}  // namespace kelvane::sort
