// One sort run: the banner, a temporary file (in the current directory or
// the one asked for), block sorting into it, the merge out of it into the
// output, and its removal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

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
  // default_text_bytes of the threads that started.
  size_t text_bytes = 0;
  merge_settings output = {};  // the order, repeats and text of the output
};

// 1 MiB per thread, at most 16 MiB.
size_t default_text_bytes(size_t threads);

// inputs are sorted together, as one input, each read as a file of its own.
// Failures are thrown (os::failure, std::bad_alloc); the temporary file is
// removed on every path.
//
// output_file, when given, is the file under output, readied to be written
// again (os::file_handle::begin_rewrite: written over in place, or emptied)
// once block sorting has succeeded, so that a run that fails before it has
// anything to write leaves the old output as it was. On one thread it is
// readied then. On many it is readied beside the start of the merge, since
// emptying a large file costs the kernel a while (0.1 s for 400 MB); the
// output's first write waits for it, and the console is held back until it
// has succeeded: if it fails, its failure is the run's only failure
// message, as on one thread.
void sort_file(std::span<os::file_handle* const> inputs, text::line_writer& output,
               const sort_settings& settings, os::file_handle* output_file = nullptr);

inline void sort_file(os::file_handle& input, text::line_writer& output,
                      const sort_settings& settings, os::file_handle* output_file = nullptr) {
  os::file_handle* const inputs[] = {&input};
  sort_file(inputs, output, settings, output_file);
}

}  // namespace kelvane::sort
