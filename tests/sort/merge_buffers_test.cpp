#include "sort/merge_buffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "sort/buffer_layout.h"
#include "sort/sort_fixture.h"
#include "support/reference.h"

namespace kelvane::sort {
namespace {

struct merge_outcome {
  std::string output;
  std::string console;
};

// Merges a temporary file holding exactly these values.
merge_outcome run_merge(const std::vector<double>& file_values, int64_t block_size) {
  testing::scratch_directory scratch;
  testing::write_file(scratch.file("tmp"), bytes_of(file_values));
  merge_outcome outcome;
  {
    auto temporary = os::open_for_reading(scratch.file("tmp"), os::file_role::temporary);
    auto out = os::create_for_writing(scratch.file("out"), os::file_role::output);
    text::line_writer writer(*out);
    std::vector<double> memory(static_cast<size_t>(block_capacity(block_size)));
    os::capture_console(&outcome.console);
    merge_buffers(*temporary, writer, block_size, memory);
    os::capture_console(nullptr);
    writer.flush();
  }
  outcome.output = testing::read_file(scratch.file("out"));
  return outcome;
}

// What the merge must write: the file's values ordered by value, equal
// values in file order.
std::string expected_merge(std::vector<double> values) {
  std::stable_sort(values.begin(), values.end());
  std::string text;
  for (double value : values) text += testing::reference_value_line(value);
  return text;
}

TEST(merge_buffers, empty_file_prints_the_banner_and_writes_nothing) {
  const merge_outcome outcome = run_merge({}, 80);
  EXPECT_EQ(outcome.console, "Merging buffers to output file...\n");
  EXPECT_EQ(outcome.output, "");
}

TEST(merge_buffers, equal_values_keep_the_order_of_the_file) {
  // Buffers [0 1] [-0 1] with windows of one value: only the tie rule
  // decides between 0 and -0.
  EXPECT_EQ(run_merge({0.0, 1.0, -0.0, 1.0}, 16).output, "0\r\n-0\r\n1\r\n1\r\n");
  EXPECT_EQ(run_merge({-0.0, 1.0, 0.0, 1.0}, 16).output, "-0\r\n0\r\n1\r\n1\r\n");
  // Buffers [-0 0 5] [0 -0 5] [0 0 5].
  EXPECT_EQ(run_merge({-0.0, 0.0, 5, 0.0, -0.0, 5, 0.0, 0.0, 5}, 24).output,
            "-0\r\n0\r\n0\r\n-0\r\n0\r\n0\r\n5\r\n5\r\n5\r\n");
}

TEST(merge_buffers, a_buffer_smaller_than_all_others_comes_out_whole_first) {
  // Buffers of 3: [7 8 9] [1 2 3] [4 5 6], windows of one value each.
  EXPECT_EQ(run_merge({7, 8, 9, 1, 2, 3, 4, 5, 6}, 24).output,
            "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n");
}

TEST(merge_buffers, prints_a_dot_every_hundred_thousand_values) {
  for (const auto& [count, dots] : {std::pair{99999, 0}, {100000, 1}, {250000, 2}}) {
    std::vector<double> values(static_cast<size_t>(count));
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i);
    const merge_outcome outcome = run_merge(values, 800000);  // one buffer
    EXPECT_EQ(outcome.console, "Merging buffers to output file..." + std::string("\n") +
                                   std::string(static_cast<size_t>(dots), '.'));
  }
}

TEST(merge_buffers, more_buffers_than_windows_is_an_error_not_a_hang) {
  // Two values per buffer, three buffers: 16 bytes cannot give each a window.
  EXPECT_THROW(run_merge({1, 2, 3, 4, 5, 6}, 16), too_many_buffers);
}

TEST(merge_buffers, random_buffers_and_block_sizes_merge_like_a_stable_sort) {
  std::mt19937_64 random(5);
  for (int round = 0; round < 300; ++round) {
    // Block sizes that are not multiples of 8 show the rounding of the
    // buffer length and of the windows.
    const int64_t block_size = 8 + static_cast<int64_t>(random() % 120);
    const size_t capacity = static_cast<size_t>(block_capacity(block_size));
    const size_t count = random() % 120;
    // Few distinct values, zeros of both signs among them, so ties abound.
    std::vector<double> values(count);
    for (double& value : values) {
      const int pick = static_cast<int>(random() % 12);
      value = pick == 0 ? -0.0 : static_cast<double>(pick - 6) * 0.5;
    }
    for (size_t start = 0; start < count; start += capacity) {
      const auto first = values.begin() + static_cast<std::ptrdiff_t>(start);
      std::stable_sort(first, first + static_cast<std::ptrdiff_t>(std::min(capacity, count - start)));
    }
    if (window_values(range_count(static_cast<int64_t>(count * 8), block_size), block_size) == 0) {
      EXPECT_THROW(run_merge(values, block_size), too_many_buffers);
      continue;
    }
    SCOPED_TRACE("block " + std::to_string(block_size) + " values " + std::to_string(count));
    ASSERT_EQ(run_merge(values, block_size).output, expected_merge(values));
  }
}

}  // namespace
}  // namespace kelvane::sort
