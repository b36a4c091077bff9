// A whole sort run against a reference built from the string stream, a plain
// sort and snprintf: the output bytes and the console text must match. The
// first byte picks the block: 1 to 8 values, which makes many buffers and
// extra merge passes, or 8 to 1024 values, which makes buffers of hundreds
// of values, the sizes where a vector sort's networks and partitions work.
// The run is made again with 1 to 8 threads (picked by the input's length)
// and a small text buffer, which must give the same bytes and console text.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "os/console.h"
#include "os/file.h"
#include "sort/buffer_layout.h"
#include "sort/merge_buffers.h"
#include "sort/sort_file.h"
#include "support/reference.h"
#include "support/scratch_directory.h"
#include "text/line_writer.h"

namespace {

using kelvane::testing::reference_lines;
using kelvane::testing::reference_to_double;

struct expected_run {
  std::string console;
  bool merge_fails = false;
};

// What the run must print: the banner, one "Buffer" line per pass with the
// invalid lines of that pass before it, the extra merge passes, the merge.
expected_run expect(const std::string& input, int64_t block_size) {
  const size_t capacity = static_cast<size_t>(block_size / 8);
  expected_run run;
  run.console =
      "Sorting...\n\nMemory block size is 0MB, file size is 102MB\n"
      "NAME is safe to use as a temporary file.\n";
  const std::vector<std::string> lines = reference_lines(input);
  size_t next = 0;
  bool at_end = false;
  int64_t buffer = 0;
  int64_t values = 0;
  while (!at_end) {
    size_t count = 0;
    while (count < capacity && !at_end) {
      const std::string& line = lines[next++];
      at_end = next == lines.size();
      if (line.empty()) continue;
      if (!reference_to_double(line)) {
        run.console += "Error: Invalid number  " + std::string(line.c_str()) + "\n";
        continue;
      }
      ++count;
    }
    values += static_cast<int64_t>(count);
    run.console += "Buffer " + std::to_string(++buffer) +
                   " sorted (size=" + std::to_string(count * 8) + ").\n";
  }
  int64_t runs = kelvane::sort::range_count(values * 8, kelvane::sort::buffer_length(block_size));
  std::vector<int64_t> passes;
  try {
    passes = kelvane::sort::plan_extra_passes(runs, block_size);
  } catch (const kelvane::os::failure&) {
    run.merge_fails = true;
    return run;
  }
  if (!passes.empty()) run.console += "NAME is safe to use as a temporary file.\n";
  int pass_number = 1;
  for (int64_t fan_in : passes) {
    const int64_t before = runs;
    runs = (runs + fan_in - 1) / fan_in;
    run.console += "Merge pass " + std::to_string(++pass_number) + ": " + std::to_string(before) +
                   " buffers into " + std::to_string(runs) + ".\n";
  }
  run.console += "Merging buffers to output file...\n";
  return run;
}

// Zeros of both signs in one buffer may come out in either order, so the
// comparison reads every "-0" line as "0"; the count of each is checked apart.
std::string without_zero_signs(const std::string& text, size_t& negative_zeros) {
  std::string out;
  negative_zeros = 0;
  for (size_t at = 0; at < text.size();) {
    if (text.compare(at, 4, "-0\r\n") == 0 && (at == 0 || text[at - 1] == '\n')) {
      out += "0\r\n";
      ++negative_zeros;
      at += 4;
    } else {
      out += text[at++];
    }
  }
  return out;
}

struct actual_run {
  std::string console;
  std::string output;
  bool failed = false;
};

actual_run sort_run(const kelvane::testing::scratch_directory& scratch, int64_t block_size,
                    size_t threads, size_t text_bytes) {
  actual_run run;
  {
    auto in = kelvane::os::open_for_reading(scratch.file("in"), kelvane::os::file_role::input);
    auto out = kelvane::os::create_for_writing(scratch.file("out"), kelvane::os::file_role::output);
    kelvane::text::line_writer writer(out);
    kelvane::os::capture_console(&run.console);
    try {
      kelvane::sort::sort_file(in, writer, {102 << 20, block_size, threads, text_bytes});
      writer.flush();
    } catch (const kelvane::os::failure&) {
      run.failed = true;
    }
    kelvane::os::capture_console(nullptr);
  }
  run.output = kelvane::testing::read_file(scratch.file("out"));
  run.console = kelvane::testing::mask_temporary_name(run.console);
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  const int64_t capacity = data[0] < 128 ? 1 + data[0] % 8 : 8 * (data[0] - 127);
  const int64_t block_size = 8 * capacity;
  const size_t threads = 1 + size % 8;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  static kelvane::testing::scratch_directory scratch;
  kelvane::testing::write_file(scratch.file("in"), input);

  const actual_run one = sort_run(scratch, block_size, 1, 0);
  const actual_run many = sort_run(scratch, block_size, threads, size_t{64} + (data[0] & 7u) * 64);
  FUZZ_CHECK(many.failed == one.failed);
  FUZZ_CHECK(many.console == one.console);
  FUZZ_CHECK(many.output == one.output);
  const std::string& console = one.console;
  const bool failed = one.failed;
  const expected_run expected = expect(input, block_size);
  FUZZ_CHECK(failed == expected.merge_fails);
  FUZZ_CHECK(console == expected.console);
  FUZZ_CHECK(scratch.entries() == (std::vector<std::string>{"in", "out"}));
  if (failed) return 0;
  size_t expected_negative = 0;
  size_t actual_negative = 0;
  const std::string reference =
      without_zero_signs(kelvane::testing::reference_sort(input), expected_negative);
  const std::string output = without_zero_signs(one.output, actual_negative);
  FUZZ_CHECK(output == reference);
  FUZZ_CHECK(actual_negative == expected_negative);
  return 0;
}
