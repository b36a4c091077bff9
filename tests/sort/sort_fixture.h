// Runs the sort's pieces in-process on small fixtures, in a scratch directory,
// with the console captured.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "os/console.h"
#include "os/file.h"
#include "sort/sort_file.h"
#include "support/scratch_directory.h"
#include "text/line_writer.h"

namespace kelvane::sort {

struct sort_outcome {
  std::string output;
  std::string console;               // with the temporary name replaced by NAME
  std::vector<std::string> entries;  // what the directory holds afterwards
};

// threads and text_bytes as sort_settings takes them; a small text_bytes cuts
// the merge into many small pieces. An old_output is what the output file
// holds before the run, which then empties it as the tool does.
inline sort_outcome sort_text(const std::string& input, int64_t block_size, size_t threads = 1,
                              size_t text_bytes = 0, const std::string* old_output = nullptr) {
  testing::scratch_directory scratch;
  testing::write_file(scratch.file("in"), input);
  if (old_output != nullptr) testing::write_file(scratch.file("out"), *old_output);
  sort_outcome outcome;
  {
    auto in = os::open_for_reading(scratch.file("in"), os::file_role::input);
    auto out = old_output != nullptr
                   ? os::open_for_writing(scratch.file("out"), os::file_role::output)
                   : os::create_for_writing(scratch.file("out"), os::file_role::output);
    text::line_writer writer(out);
    os::capture_console(&outcome.console);
    sort_file(in, writer, {102 << 20, block_size, threads, text_bytes},
              old_output != nullptr ? &out : nullptr);
    os::capture_console(nullptr);
    writer.flush();
  }
  outcome.output = testing::read_file(scratch.file("out"));
  outcome.console = testing::mask_temporary_name(outcome.console);
  outcome.entries = scratch.entries();
  return outcome;
}

// The thread counts every sort test runs with: the one-thread path, and
// pools both smaller and larger than this machine.
inline constexpr size_t thread_counts[] = {1, 2, 3, 8, 17};

inline std::vector<double> values_of(const std::string& bytes) {
  std::vector<double> values(bytes.size() / sizeof(double));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(double));
  return values;
}

inline std::string bytes_of(const std::vector<double>& values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
}

}  // namespace kelvane::sort
