// Lines as block sorting reads them, against the stream and a plain
// splitter, for every buffer size, read size, thread count and kind of
// input; and lines many times longer than the text buffer, which are read
// as streams.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/block_lines.h"
#include "support/reference.h"
#include "support/scratch_directory.h"

namespace kelvane::testing {
namespace {

using std::string_literals::operator""s;

void expect_read_as_reference(const std::string& input, const line_reading& how) {
  scratch_directory scratch;
  write_file(scratch.file("in"), input);
  const read_lines actual = read_as_block_sorting(scratch.file("in"), how);
  const read_lines expected = read_as_reference(input);
  // Long lines make long messages: compared whole, shown by their length.
  EXPECT_TRUE(actual.console == expected.console)
      << actual.console.size() << " bytes of console against " << expected.console.size();
  ASSERT_EQ(actual.values.size(), expected.values.size());
  for (size_t i = 0; i < expected.values.size(); ++i) {
    EXPECT_TRUE(same_bits(actual.values[i], expected.values[i])) << "value " << i;
  }
  // A spill file of a pipe's long line goes with the line.
  EXPECT_EQ(scratch.entries(), std::vector<std::string>{"in"});
}

// Every way of reading: buffers from the least to larger than the input,
// whole reads and reads of 3 bytes, one thread and several, a regular file
// and one taken for a pipe.
std::vector<line_reading> ways_of_reading() {
  std::vector<line_reading> ways;
  for (const size_t buffer : {size_t{16}, size_t{17}, size_t{31}, size_t{64}, size_t{1} << 20}) {
    for (const size_t threads : {size_t{1}, size_t{3}}) {
      for (const bool regular : {true, false}) {
        for (const size_t most : {size_t{0}, size_t{3}}) {
          ways.push_back({buffer, threads, regular, most});
        }
      }
    }
  }
  return ways;
}

// Junk and blank lines a little longer than the smaller buffers, each
// ending in CR LF, so that the CR of some falls at the end of a read or of
// the buffer, where only the next byte tells whether it is text.
std::string lines_around_the_buffer_size() {
  std::string text;
  for (size_t length = 12; length < 70; ++length) {
    text += std::string(length, length % 2 == 0 ? 'y' : ' ') + "\r\n";
  }
  return text;
}

TEST(block_lines, are_read_as_the_stream_and_a_plain_splitter_read_them) {
  const std::string inputs[] = {
      lines_around_the_buffer_size(),
      "",
      "\n",
      "1\n2\n3\n",
      "1\r\n2\r\n3",
      "no end",
      "cr alone\rstays\r\nlast\r",
      "\r\r\n\n\r\n",
      "7\n\r",
      "  -1.5e3 tail\r\nx\0y\n.5\n-.\n1e\n1e+9999\n"s + std::string(40, ' ') + "2\r",
      std::string(100, 'x') + "\n" + std::string(37, '9') + "\r\n" + std::string(64, '0') + ".5",
  };
  for (const std::string& input : inputs) {
    for (const line_reading& how : ways_of_reading()) {
      SCOPED_TRACE("input [" + input + "] buffer " + std::to_string(how.buffer_size) +
                   ", threads " + std::to_string(how.threads) + (how.regular ? "" : ", a pipe") +
                   ", reads of " + std::to_string(how.most_per_read));
      expect_read_as_reference(input, how);
    }
  }
}

TEST(block_lines, random_lines_are_read_as_the_reference_reads_them) {
  std::mt19937 random(3);
  for (int round = 0; round < 200; ++round) {
    std::string input;
    const int length = static_cast<int>(random() % 400);
    for (int i = 0; i < length; ++i) input += "19e.-+ x\r\n\n0"[random() % 13];
    const line_reading how{16 + random() % 40, 1 + random() % 3, random() % 2 == 0,
                           random() % 3 == 0 ? size_t{0} : 1 + random() % 7};
    SCOPED_TRACE("round " + std::to_string(round));
    expect_read_as_reference(input, how);
  }
}

// Lines hundreds of times longer than a 4 KiB text buffer, which cannot
// hold them: each is read as a stream, its number scanned as it comes and
// its message, where it is no number, written as it is read. Where the
// number is settled only at the line's end (digits that overflow, blanks
// with nothing after them), the message needs the text again: from the file,
// or from a pipe's spill file.
TEST(block_lines, lines_far_longer_than_the_buffer_are_read_as_streams) {
  const std::string digits = [] {
    std::string text;
    for (int i = 0; i < 300000; ++i) text += static_cast<char>('0' + (i * 7 + 1) % 10);
    return text;
  }();
  const std::string cases[] = {
      std::string(1 << 20, ' ') + "42\n3\n",               // blanks, then a number
      std::string(1 << 20, ' ') + "\n3",                   // blanks alone
      digits + "\n1\n",                                    // overflow, known at the end
      digits + "e-299995\n2",                              // the exponent brings it back
      digits + "ex\n",                                     // a mark without digits
      "0." + std::string(400000, '0') + "123\n" + digits,  // many zeros; no line end
      std::string(500000, 'x') + "\n5\n",                  // junk, known at once
      "1.5" + std::string(500000, 'x') + "\n",             // a number, then a long tail
      "  " + digits.substr(0, 100000) + std::string(1, '\0') + digits + "\n",  // cut at the NUL
      std::string(200000, '\r') + "\r\n" + std::string(9000, '\t') + "-8\r",   // CRs to the end
  };
  // Reads whole, and short ones that end at odd places, the re-reading
  // for a message included.
  const line_reading ways[] = {
      {size_t{4} << 10, 1, true, 0},
      {size_t{4} << 10, 4, true, 0},
      {size_t{4} << 10, 1, false, 0},
      {size_t{4} << 10, 4, false, 0},
      {size_t{4} << 10, 1, true, 4093},
      {size_t{4} << 10, 4, false, 4093},
      // A pipe's spill file where the temporary files are asked to go.
      {size_t{4} << 10, 1, false, 0, "spill"},
  };
  for (const std::string& input : cases) {
    for (const line_reading& how : ways) {
      SCOPED_TRACE(input.substr(0, 20) + "... (" + std::to_string(input.size()) + " bytes)" +
                   (how.regular ? "" : ", a pipe") + ", threads " + std::to_string(how.threads) +
                   ", reads of " + std::to_string(how.most_per_read));
      expect_read_as_reference(input, how);
    }
  }
}

}  // namespace
}  // namespace kelvane::testing
