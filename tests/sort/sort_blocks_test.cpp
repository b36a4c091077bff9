/*
 * Runs block sorting on a scratch input file and holds two results to what is wanted: the console
 * text it prints and the bytes it leaves in the temporary file. One helper performs a run and
 * returns both; another builds the expected values with the reference parser and a plain sort.
 * Small inputs pin down the exact messages, and large ones hold runs on several threads to the
 * one-thread run.
 */
#include "sort/sort_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>

#include "sort/sort_fixture.h"
#include "sort/value_keys.h"
#include "support/reference.h"

namespace kelvane::sort {
namespace {

struct blocks_outcome {
  std::string console;
  std::string temporary;
};

// A small text buffer makes many rounds per block and lines that straddle
// reads.
blocks_outcome run_sort_blocks(const std::string& input, size_t capacity, size_t threads = 1,
                               size_t text_buffer = 1 << 20) {
  testing::scratch_directory scratch;
  testing::write_file(scratch.file("in"), input);
  // Declared outside the inner scope because the capture writes through a pointer into it, and
  // because it must outlast the file objects and the pool, which are gone before the temporary
  // file is read back.
  blocks_outcome outcome;
  {
    auto in = os::open_for_reading(scratch.file("in"), os::file_role::input);
    auto temporary = os::create_for_writing(scratch.file("tmp"), os::file_role::temporary);
    // The capacity counts values, not bytes: at 8 bytes each, a capacity of 2 is reported as
    // size=16 when full.
    std::vector<uint64_t> block(capacity);
    threads::worker_pool pool(threads);
    os::capture_console(&outcome.console);
    sort_blocks(in, temporary, block, pool, text_buffer);
    os::capture_console(nullptr);
  }
  outcome.temporary = testing::read_file(scratch.file("tmp"));
  return outcome;
}

// The buffers block sorting must write: the valid values in input order, cut
// into blocks of the capacity, each sorted.
std::vector<double> expected_buffers(const std::string& input, size_t capacity) {
  std::vector<double> values;
  for (const std::string& line : testing::reference_lines(input)) {
    // Only a line without characters is dropped here. One made of spaces still goes to the parser,
    // as the console text expected for such a line is an error.
    if (line.empty()) continue;
    if (auto value = testing::reference_to_double(line)) values.push_back(*value);
  }
  // The capacity must be above zero, or this loop would not advance. The last block may be short:
  // 3, 2, 1 with capacity 2 sorts the first two and then the one left, giving 2, 3, 1.
  for (size_t start = 0; start < values.size(); start += capacity) {
    const auto first = values.begin() + static_cast<std::ptrdiff_t>(start);
    // By key, as the tool sorts: -0 just before +0.
    std::sort(first, first + static_cast<std::ptrdiff_t>(std::min(capacity, values.size() - start)),
              [](double a, double b) { return key_of(a) < key_of(b); });
  }
  return values;
}

struct blocks_case {
  const char* name;
  std::string input;
  size_t capacity;
  std::string console;
};

TEST(sort_blocks, cuts_the_input_into_buffers_and_reports_each) {
  // A full block is not the end if even a line end follows its last value: with capacity 2,
  // "4\n3\n2\n1\n" reports a third buffer of size 0, and without the last "\n" only two. Messages
  // for invalid lines come before the report of the buffer being filled when they were met.
  const blocks_case cases[] = {
      {"empty input", "", 2, "Buffer 1 sorted (size=0).\n"},
      {"only empty lines", "\n\r\n\n", 2, "Buffer 1 sorted (size=0).\n"},
      {"two full blocks with a final line end", "4\n3\n2\n1\n", 2,
       "Buffer 1 sorted (size=16).\nBuffer 2 sorted (size=16).\nBuffer 3 sorted (size=0).\n"},
      {"two full blocks without a final line end", "4\n3\n2\n1", 2,
       "Buffer 1 sorted (size=16).\nBuffer 2 sorted (size=16).\n"},
      {"capacity plus one", "3\n2\n1\n", 2,
       "Buffer 1 sorted (size=16).\nBuffer 2 sorted (size=8).\n"},
      {"full block then empty and invalid lines", "2\n1\n\nx\n\ny\n", 2,
       "Buffer 1 sorted (size=16).\nError: Invalid number  x\nError: Invalid number  y\n"
       "Buffer 2 sorted (size=0).\n"},
      {"invalid line inside a block", "5\nabc\n4\n   \n3\n", 3,
       "Error: Invalid number  abc\nError: Invalid number     \nBuffer 1 sorted (size=24).\n"
       "Buffer 2 sorted (size=0).\n"},
      {"a NUL ends the reported text as %s does", std::string("q\0r\n1\n", 6), 1,
       "Error: Invalid number  q\nBuffer 1 sorted (size=8).\nBuffer 2 sorted (size=0).\n"},
      {"descending, equal and sorted blocks", "9\n8\n7\n5\n5\n5\n1\n2\n3", 3,
       "Buffer 1 sorted (size=24).\nBuffer 2 sorted (size=24).\nBuffer 3 sorted (size=24).\n"},
      {"block of one value", "2\r\n1\r\n", 1,
       "Buffer 1 sorted (size=8).\nBuffer 2 sorted (size=8).\nBuffer 3 sorted (size=0).\n"},
  };
  for (const blocks_case& c : cases) {
    for (const size_t threads : thread_counts) {
      for (const size_t text_buffer : {size_t{16}, size_t{1} << 20}) {
        SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads) + ", text " +
                     std::to_string(text_buffer));
        const blocks_outcome outcome = run_sort_blocks(c.input, c.capacity, threads, text_buffer);
        EXPECT_EQ(outcome.console, c.console);
        EXPECT_EQ(outcome.temporary, bytes_of(expected_buffers(c.input, c.capacity)));
      }
    }
  }
}

// Blocks large enough to be split among the threads, of values drawn so
// that the sort meets all-equal stretches, few distinct keys, zeros of both
// signs and sorted and reversed runs; every block must come out as one
// vqsort of its keys would leave it, so byte for byte the same with any
// thread count.
TEST(sort_blocks, threads_sort_and_convert_blocks_as_one_thread_does) {
  std::mt19937_64 random(11);
  // Takes the generator by reference, so each draw moves it on and the text for one kind depends
  // on the draws made before it. The fixed seed keeps the inputs the same from run to run.
  const auto draw = [&](int kind, size_t i) -> std::string {
    switch (kind) {
      case 0:
        return std::to_string(static_cast<int>(random() % 7) - 3);
      case 1:
        return random() % 2 ? "-0" : "0";
      case 2:
        return std::to_string(i);
      case 3:
        return std::to_string(1000000 - i);
      case 4:
        return "5";
      default: {
        char text[32];
        // The shift clears the sign and the top exponent bit, so the value is finite and below 2;
        // the second draw picks the sign. Seventeen significant digits are enough to read the same
        // double back.
        std::snprintf(text, sizeof text, "%.17g",
                      std::bit_cast<double>(random() >> 2) * (random() % 2 ? 1 : -1));
        return random() % 50 == 0 ? std::string("junk") : std::string(text);
      }
    }
  };
  for (int kind = 0; kind < 6; ++kind) {
    std::string input;
    for (size_t i = 0; i < 150000; ++i) input += draw(kind, i) + (i % 3 ? "\n" : "\r\n");
    // The baseline uses the default text buffer, while the runs below use 64 KiB, so neither the
    // thread count nor the buffer size may change the result.
    const blocks_outcome one = run_sort_blocks(input, 100000, 1);
    std::vector<double> expected = expected_buffers(input, 100000);
    EXPECT_EQ(values_of(one.temporary).size(), expected.size());
    for (const size_t threads : {size_t{4}, size_t{15}}) {
      SCOPED_TRACE("kind " + std::to_string(kind) + ", threads " + std::to_string(threads));
      const blocks_outcome many = run_sort_blocks(input, 100000, threads, 1 << 16);
      EXPECT_EQ(many.console, one.console);
      // Compared as bytes because -0 and +0 are equal as doubles, and with EXPECT_TRUE so that a
      // mismatch does not print over a megabyte.
      EXPECT_TRUE(many.temporary == one.temporary);
    }
  }
}

TEST(sort_blocks, a_full_default_block_is_reported_with_its_size) {
  std::string input;
  // One value more than the block holds: 1310720 values make 10485760 bytes, and the last goes
  // alone into a second buffer of 8. The product passes 32 bits, hence the 64-bit counter; the
  // remainder repeats, so blocks hold duplicates.
  for (int64_t i = 0; i < 1310720 + 1; ++i) input += std::to_string((i * 7919) % 100003) + "\n";
  const blocks_outcome outcome = run_sort_blocks(input, 1310720);
  EXPECT_EQ(outcome.console, "Buffer 1 sorted (size=10485760).\nBuffer 2 sorted (size=8).\n");
  EXPECT_EQ(outcome.temporary, bytes_of(expected_buffers(input, 1310720)));
}

}  // namespace
}  // namespace kelvane::sort
