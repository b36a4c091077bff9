// The reader of lines that block sorting uses (sort/block_text.h,
// sort/fill_block.h, sort/streamed_line.h) against the stream and a plain
// splitter: the values in input order and the messages of the lines that are
// no number. The fuzzer picks the text buffer's size (down to 16 bytes, so
// that most lines are longer and read as streams), the most that one read
// gives, whether the input is taken for a pipe, and the thread count.
#include <string>

#include "fuzz/fuzz_target.h"
#include "support/block_lines.h"
#include "support/reference.h"
#include "support/scratch_directory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // First byte: the buffer size; second: the most per read, a pipe (bit 7)
  // and the threads (bits 5 and 6); then the input.
  kelvane::testing::line_reading how{.buffer_size = size_t{16} + data[0]};
  how.most_per_read = data[1] & 31u;
  how.regular = (data[1] & 128u) == 0;
  how.threads = 1 + ((data[1] >> 5) & 3u);
  const std::string input(reinterpret_cast<const char*>(data) + 2, size - 2);

  static kelvane::testing::scratch_directory scratch;
  kelvane::testing::write_file(scratch.file("in"), input);
  const kelvane::testing::read_lines actual =
      kelvane::testing::read_as_block_sorting(scratch.file("in"), how);
  const kelvane::testing::read_lines expected = kelvane::testing::read_as_reference(input);
  FUZZ_CHECK(actual.console == expected.console);
  FUZZ_CHECK(actual.values.size() == expected.values.size());
  for (size_t i = 0; i < expected.values.size(); ++i) {
    FUZZ_CHECK(kelvane::testing::same_bits(actual.values[i], expected.values[i]));
  }
  FUZZ_CHECK(scratch.entries() == std::vector<std::string>{"in"});
  return 0;
}
