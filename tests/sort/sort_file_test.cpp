#include "sort/sort_file.h"

#include <gtest/gtest.h>

#include <random>
#include <span>

#include "sort/sort_fixture.h"
#include "support/reference.h"
#include "support/refused_threads.h"

namespace kelvane::sort {
namespace {

TEST(sort_file, prints_banner_name_buffers_and_merge_and_leaves_no_temporary_file) {
  const sort_outcome outcome = sort_text("3\n1\n2\n", 16);
  EXPECT_EQ(outcome.output, "1\r\n2\r\n3\r\n");
  EXPECT_EQ(outcome.console,
            "Sorting...\n\nMemory block size is 0MB, file size is 102MB\n"
            "NAME is safe to use as a temporary file.\n"
            "Buffer 1 sorted (size=16).\nBuffer 2 sorted (size=8).\n"
            "Merging buffers to output file...\n");
  EXPECT_EQ(outcome.entries, (std::vector<std::string>{"in", "out"}));
}

TEST(sort_file, input_without_values_gives_empty_output) {
  for (const char* input : {"", "\n\n", "x\n"}) {
    const sort_outcome outcome = sort_text(input, 1 << 20);
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(outcome.entries, (std::vector<std::string>{"in", "out"}));
  }
}

TEST(sort_file, zeros_of_both_signs_in_different_buffers_keep_input_order) {
  for (const size_t threads : thread_counts) {
    EXPECT_EQ(sort_text("0\n1\n-0\n1\n", 16, threads).output, "0\r\n-0\r\n1\r\n1\r\n");
    EXPECT_EQ(sort_text("-0\n1\n0\n1\n", 16, threads).output, "-0\r\n0\r\n1\r\n1\r\n");
  }
}

// Runs the input on each row's threads and text buffers and holds the
// output, the console and the directory to the one-thread run's, which it
// returns.
struct thread_row {
  size_t threads;
  size_t text_bytes;  // 0: the default
};

sort_outcome expect_as_on_one_thread(const std::string& input, int64_t block_size,
                                     std::span<const thread_row> rows) {
  const sort_outcome one = sort_text(input, block_size);
  for (const thread_row& row : rows) {
    SCOPED_TRACE("block " + std::to_string(block_size) + ", threads " +
                 std::to_string(row.threads) + ", text " + std::to_string(row.text_bytes));
    const sort_outcome many = sort_text(input, block_size, row.threads, row.text_bytes);
    EXPECT_TRUE(many.output == one.output);
    EXPECT_EQ(many.console, one.console);
    EXPECT_EQ(many.entries, one.entries);
  }
  return one;
}

// Pools both smaller and larger than this machine, with the default text
// buffers and with ones small enough to cut the merge into many pieces.
constexpr thread_row many_threads[] = {{2, 0},       {8, 0},       {17, 0},
                                       {2, 1 << 12}, {8, 1 << 14}, {17, 1 << 12}};

// Zeros of both signs within and across buffers, in blocks large enough to
// be split among threads: the output is byte for byte the one-thread run's.
TEST(sort_file, signed_zeros_come_out_the_same_with_any_thread_count) {
  std::mt19937_64 random(29);
  std::string input;
  for (int i = 0; i < 200000; ++i) {
    const int pick = static_cast<int>(random() % 8);
    input += pick < 3 ? "-0\n" : pick < 6 ? "0\n" : pick == 6 ? "-1e-320\n" : "1\n";
  }
  for (const int64_t block_size : {int64_t{8} << 10, int64_t{1} << 20}) {
    expect_as_on_one_thread(input, block_size, many_threads);
  }
}

// Invalid lines spread through blocks that every thread takes pieces of:
// their messages come out in input order, as on one thread.
TEST(sort_file, invalid_lines_are_reported_in_input_order_on_any_thread_count) {
  std::string input;
  std::string expected;
  for (int64_t i = 0; i < 300000; ++i) {
    if (i % 997 == 0) {
      input += "bad" + std::to_string(i) + "\n";
      expected += "Error: Invalid number  bad" + std::to_string(i) + "\n";
    } else {
      input += std::to_string((i * 7919) % 100003) + "\n";
    }
  }
  const sort_outcome one = expect_as_on_one_thread(input, int64_t{1} << 20, many_threads);
  std::string reported;
  for (size_t at = one.console.find("Error: "); at != std::string::npos;
       at = one.console.find("Error: ", at + 1)) {
    reported += one.console.substr(at, one.console.find('\n', at) + 1 - at);
  }
  EXPECT_EQ(reported, expected);
}

// More invalid lines than a piece of the text may hold back for reporting,
// followed by values that a later piece of the same round reaches: every
// message once, in order, and every value once, on any thread count.
TEST(sort_file, a_piece_with_thousands_of_invalid_lines_is_reported_and_sorted_once) {
  std::string input;
  for (int i = 0; i < 4097; ++i) input += "x\n";
  input += "1\n" + std::string(57358, '\n') + "2\n";
  const sort_outcome one = sort_text(input, int64_t{1} << 20);
  ASSERT_EQ(one.output, "1\r\n2\r\n");
  size_t messages = 0;
  for (size_t at = one.console.find("Error: Invalid number  x\n"); at != std::string::npos;
       at = one.console.find("Error: Invalid number  x\n", at + 1)) {
    ++messages;
  }
  ASSERT_EQ(messages, 4097u);
  for (const size_t threads : {size_t{2}, size_t{3}, size_t{8}, size_t{17}}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const sort_outcome many = sort_text(input, int64_t{1} << 20, threads);
    EXPECT_EQ(many.output, one.output);
    // Thousands of lines: compared whole, not printed.
    EXPECT_TRUE(many.console == one.console);
  }
}

// Threads that the system will not start, refused at the first, a middle
// and the last thread a run asks for (the last is the one that empties the
// output): the run goes on with those that started, and its output and
// console are those of one thread, in both phases and in extra merge passes.
TEST(sort_file, a_run_whose_threads_cannot_all_start_is_the_one_thread_run) {
  std::string input;
  for (int64_t i = 0; i < 200000; ++i) {
    input += i % 4999 == 0 ? "junk\n" : std::to_string((i * 7919) % 100003) + ".5\n";
  }
  const std::string old_output(3 << 20, '7');
  // A 1 MiB block is split among the threads; 8 KiB blocks make 196 buffers
  // and extra passes.
  for (const int64_t block_size : {int64_t{1} << 20, int64_t{8} << 10}) {
    const sort_outcome one = sort_text(input, block_size, 1, 0, &old_output);
    ASSERT_EQ(one.output, testing::reference_sort(input));
    ASSERT_EQ(one.console.find("Merge pass") != std::string::npos, block_size < (1 << 20));
    // Eight threads: the pool asks for seven, the emptying for one more.
    for (const int allowed : {0, 1, 3, 6, 7}) {
      SCOPED_TRACE("block " + std::to_string(block_size) + ", threads started " +
                   std::to_string(allowed));
      const testing::refused_threads refused(allowed);
      const sort_outcome many = sort_text(input, block_size, 8, 0, &old_output);
      EXPECT_TRUE(many.output == one.output);
      EXPECT_EQ(many.console, one.console);
      EXPECT_EQ(many.entries, one.entries);
      EXPECT_LT(testing::thread_creations_left.load(), 0);  // one was refused
    }
  }
}

// Random lines of every kind a file may hold: blanks, junk, CR LF and LF,
// values that differ only beyond six digits, and repeats.
std::string random_input(std::mt19937_64& random, size_t lines) {
  std::string input;
  for (size_t i = 0; i < lines; ++i) {
    switch (random() % 10) {
      case 0:
        input += "";
        break;
      case 1:
        input += "junk";
        break;
      case 2:
        input += "  " + std::to_string(static_cast<int>(random() % 50) - 25);
        break;
      case 3:
        input += "1.0000001e" + std::to_string(random() % 5);
        break;
      case 4:
        input += "1.0000002e" + std::to_string(random() % 5);
        break;
      default: {
        char text[64];
        const double value = (static_cast<double>(random() % 2000001) - 1e6) /
                             static_cast<double>(1 + random() % 1000);
        std::snprintf(text, sizeof text, "%.17g", value);
        input += text;
      }
    }
    input += (random() % 3 == 0) ? "\r\n" : "\n";
  }
  if (random() % 2 && !input.empty()) input.pop_back();
  return input;
}

TEST(sort_file, random_inputs_and_block_sizes_match_a_plain_sort) {
  std::mt19937_64 random(17);
  for (int round = 0; round < 150; ++round) {
    // Blocks of 3 to 32 values and up to 600 lines: from one buffer to many
    // extra merge passes.
    const size_t capacity = 3 + random() % 30;
    const std::string input = random_input(random, random() % 600);
    const int64_t block_size = 8 * static_cast<int64_t>(capacity);
    SCOPED_TRACE("round " + std::to_string(round) + " block " + std::to_string(block_size));
    // Many threads, and text buffers small enough to cut the merge into
    // pieces of a few lines: the same bytes and the same console text.
    const thread_row row{thread_counts[1 + static_cast<size_t>(round) % 4],
                         size_t{256} << (round % 4)};
    const sort_outcome one = expect_as_on_one_thread(input, block_size, {&row, 1});
    ASSERT_EQ(one.output, testing::reference_sort(input));
    ASSERT_EQ(one.entries, (std::vector<std::string>{"in", "out"}));
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace kelvane::sort
