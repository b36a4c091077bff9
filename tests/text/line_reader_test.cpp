/*
 * Checks line_reader against a reference splitter and pins down when it reports the end of its
 * input. Inputs go through a scratch file, are read back line by line until at_end() turns true,
 * and the collected lines are compared with reference_lines. Fixed inputs vary the buffer size,
 * while random ones also run with a read call that returns only a few bytes.
 */
#include "text/line_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "os/system_calls.h"
#include "support/reference.h"
#include "support/scratch_directory.h"

namespace kelvane::text {
namespace {

// Reads every line the way block sorting does: until a call meets the end.
std::vector<std::string> read_lines(const std::string& bytes, size_t buffer_size) {
  testing::scratch_directory scratch;
  testing::write_file(scratch.file("in"), bytes);
  auto file = os::open_for_reading(scratch.file("in"), os::file_role::input);
  line_reader reader(file, buffer_size);
  std::vector<std::string> lines;
  while (!reader.at_end()) lines.emplace_back(reader.next_line());
  return lines;
}

TEST(line_reader, splits_like_getline_for_every_buffer_size) {
  const std::string inputs[] = {
      "",
      "\n",
      "1\n2\n3\n",
      "1\r\n2\r\n3",
      "no end",
      "cr alone\rstays\r\nlast\r",
      "\r\r\n\n\r\n",
      std::string(100, 'x') + "\n" + std::string(37, 'y') + "\r\n" + std::string(64, 'z'),
  };
  for (const std::string& input : inputs) {
    // The last input is 100 + 1 + 37 + 2 + 64 = 204 bytes, so its 100-byte line outgrows every
    // buffer but the largest, which holds the whole input.
    for (size_t buffer_size : {size_t{16}, size_t{17}, size_t{31}, size_t{64}, size_t{1} << 20}) {
      SCOPED_TRACE("input [" + input + "] buffer " + std::to_string(buffer_size));
      EXPECT_EQ(read_lines(input, buffer_size), testing::reference_lines(input));
    }
  }
}

TEST(line_reader, meets_the_end_only_on_the_read_that_finds_it) {
  testing::scratch_directory scratch;
  testing::write_file(scratch.file("in"), "a\nb");
  auto file = os::open_for_reading(scratch.file("in"), os::file_role::input);
  line_reader reader(file);
  EXPECT_EQ(reader.next_line(), "a");
  EXPECT_FALSE(reader.at_end());
  // "b" has no newline, so the reader must look past it and meets the end while still returning a
  // line.
  EXPECT_EQ(reader.next_line(), "b");
  EXPECT_TRUE(reader.at_end());
}

// A read that delivers a few bytes at a time, as a pipe or a slow device may.
ssize_t dribbling_read(int fd, void* data, size_t size) {
  // Smaller requests pass unchanged, so the caller's buffer is never overrun; filling 16 bytes
  // takes at least six calls.
  return os::real_calls().read(fd, data, size < 3 ? size : 3);
}

TEST(line_reader, copes_with_short_reads_on_random_input) {
  os::system_calls table = os::real_calls();
  table.read = dribbling_read;
  const os::replaced_system_calls in_force(table);
  std::mt19937 random(3);
  for (int round = 0; round < 200; ++round) {
    std::string input;
    const int length = static_cast<int>(random() % 300);
    // Four equally likely characters make empty lines, lone carriage returns and split "\r\n"
    // pairs frequent.
    for (int i = 0; i < length; ++i) input += "ab\r\n"[random() % 4];
    EXPECT_EQ(read_lines(input, 16 + random() % 40), testing::reference_lines(input));
  }
}

}  // namespace
}  // namespace kelvane::text
