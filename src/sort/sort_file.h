// One sort run: the banner, a temporary file (in the current directory or
// the one asked for), block sorting into it, the merge out of it into the
// output, and its removal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "os/file.h"
#include "sort/merge_settings.h"
#include "text/line_writer.h"

namespace kelvane::sort {

struct sort_settings {
  int64_t file_size;   // shown in the banner only
  int64_t block_size;  // bytes of memory for values in either phase
  size_t threads = 1;  // 1 runs every step on the calling thread
  // Bytes for text beside the block: the input's text in the first phase and
  // the formatted lines waiting to be written in the second. 0 takes
  // default_text_bytes.
  size_t text_bytes = 0;
  merge_settings output = {};  // the order, repeats and text of the output
};

// 1 MiB per thread, at most 16 MiB.
size_t default_text_bytes(size_t threads);

// Failures are thrown (os::failure, std::bad_alloc);
// the temporary file is removed on every path.
//
// empty_output, when given, empties the output before anything is written to
// it. On one thread it runs first. On many it runs beside block sorting,
// since emptying a large file costs the kernel a while (0.1 s for 400 MB),
// with the console held back until it has succeeded: if it fails, its
// failure is the run's first and only word, as on one thread.
void sort_file(os::file_handle& input, text::line_writer& output, const sort_settings& settings,
               const std::function<void()>& empty_output = nullptr);

}  // namespace kelvane::sort
