// --merge: input files that are sorted already, merged into the output in
// one streaming pass, with no block sorting and no temporary file (but the
// one a line too long for its buffer, read from a stream, keeps its text in
// until it is written). Each line
// keeps its text (its line end aside), unless a number form is asked for.
// A tournament tree picks the next line in the order; on equal keys the
// input named first wins, so equal values keep the inputs' order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "os/file.h"
#include "sort/value_order.h"
#include "text/line_writer.h"
#include "text/value_text.h"

namespace kelvane::sort {

struct merge_files_settings {
  int64_t file_size;   // shown in the banner only
  int64_t block_size;  // the inputs' read buffers share it
  value_order order = value_order::ascending;
  bool unique = false;
  // None: each line's own text, with the line end below.
  std::optional<text::number_form> form;
  text::line_end end = text::line_end::crlf;
  // Where a long line of a stream keeps its text while it waits to be
  // written: the current directory when empty.
  std::string temporary_directory;
  // Threads of the merge: more than one cut inputs that are regular files
  // into pieces merged side by side (merge_text_pieces.h).
  size_t threads = 1;
  // The input bytes of a piece; 0 for what fills a piece's text buffer.
  size_t piece_bytes = 0;
};

// An input out of order is an os::failure of action merge_unsorted naming
// its first line out of order; what has been written is then no sorted
// result, and the caller empties the output. restartable is the output's
// file when it may be emptied and written again, which a merge on many
// threads needs: it writes that file itself, or, when it gives up, starts
// it over for the merge on one thread through output.
void merge_files(std::span<os::file_handle* const> inputs, text::line_writer& output,
                 const merge_files_settings& settings, os::file_handle* restartable = nullptr);

}  // namespace kelvane::sort
