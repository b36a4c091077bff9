// --merge on many threads. Inputs that are sorted regular files are cut by
// value into pieces: samples of every input give splitter values, and in
// each input a search finds where the lines of each splitter end, so that
// piece p holds, of every input, the lines whose values lie between two
// splitters. The pieces are merged side by side and their text goes out in
// piece order (ordered_lines.h), which is the merge of the whole.
//
// It is an attempt. What the merge on one thread reports as it meets it (a
// line that is no number, an input out of order), and what it alone can
// handle (a line too long for a window, too little memory), stops it, and
// the caller runs the merge on one thread from the start, over an emptied
// output: so every message, and the failure of an unsorted input with its
// line number, comes from that one merge. The attempt writes its text
// through that merge's writer, with each dot among the lines where that
// merge prints it, and it writes a piece only once every piece before it is
// merged whole; by then every line before the piece's start in every input
// has been read as a number in order, and the line at each cut is a number
// above all before it, so up to where the piece stops, the lines and dots
// are those of the merge on one thread, which leaves out as many dots as
// the attempt printed. A write that fails comes after as many dots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "os/file.h"
#include "sort/merge_files.h"
#include "text/line_writer.h"
#include "threads/worker_pool.h"

namespace kelvane::sort {

struct text_pieces_outcome {
  bool done = false;
  // When not done: the lines whose dots were printed, a dot's worth for
  // each. Nothing written is worth keeping then.
  int64_t dotted_lines = 0;
};

// Merges the inputs into output, the writer of a regular file that may be
// emptied and written again, with the pool's threads: what goes through it
// is what the one-thread merge sends through it, so its writes fall where
// that merge's fall. When not done, what it holds is for the caller to
// discard. Inputs too small to be worth cutting, or a block too small to
// share, are not tried: not done, with nothing written. Failures of reading
// and writing are thrown as on one thread.
text_pieces_outcome merge_text_pieces(std::span<os::file_handle* const> inputs,
                                      text::line_writer& output,
                                      const merge_files_settings& settings,
                                      threads::worker_pool& pool);

}  // namespace kelvane::sort
