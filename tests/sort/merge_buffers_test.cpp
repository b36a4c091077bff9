#include "sort/merge_buffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "os/temporary_file.h"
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
  merge_outcome outcome;
  {
    os::temporary_file temporary = os::temporary_file::create();
    const std::string bytes = bytes_of(file_values);
    temporary.file().write_all(bytes.data(), bytes.size());
    auto out = os::create_for_writing(scratch.file("out"), os::file_role::output);
    text::line_writer writer(*out);
    std::vector<uint64_t> memory(static_cast<size_t>(block_capacity(block_size)));
    os::capture_console(&outcome.console);
    try {
      merge_buffers(temporary.file(), writer, block_size, memory);
    } catch (...) {
      os::capture_console(nullptr);
      throw;
    }
    os::capture_console(nullptr);
    writer.flush();
  }
  outcome.output = testing::read_file(scratch.file("out"));
  outcome.console = testing::mask_temporary_name(outcome.console);
  // Neither temporary file outlives the merge's owner.
  EXPECT_EQ(scratch.entries(), std::vector<std::string>{"out"});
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

TEST(merge_buffers, a_block_too_small_for_any_merge_of_its_buffers_is_an_error_not_a_hang) {
  // Two values per buffer, three buffers: 16 bytes can give neither each
  // buffer a window nor an extra pass two windows and an output buffer.
  EXPECT_THROW(run_merge({1, 2, 3, 4, 5, 6}, 16), too_many_buffers);
}

TEST(merge_buffers, extra_passes_take_the_fewest_passes_with_the_largest_windows) {
  constexpr int64_t mb = 1 << 20;
  const struct {
    int64_t buffers;
    int64_t block_size;
    std::vector<int64_t> fan_ins;
  } cases[] = {
      {256, mb, {}},              // 256 windows of 4 KiB fit one pass
      {257, mb, {17}},            // then 16 runs
      {3000, mb, {55}},           // then 55 runs
      {100000, mb, {47, 47}},     // 2128 runs, then 46
      {2560, 10 * mb, {}},        // the default block serves 2560 buffers in one pass
      {4, 24, {2}},               // a block of three values
      {5, 24, {2}},               // then three runs, one window each
      {7, 24, {2, 2}},            // then 4, then 2
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.buffers) + " buffers, block " + std::to_string(c.block_size));
    EXPECT_EQ(plan_extra_passes(c.buffers, c.block_size), c.fan_ins);
  }
}

TEST(merge_buffers, an_extra_pass_is_reported_and_keeps_the_order_of_equal_values) {
  // Blocks of three values, four buffers: one extra pass into two runs.
  const std::vector<double> values = {0.0, 1, 2, -0.0, 1, 2, 0.0, 1, 2, -0.0, 0.0, 1};
  const merge_outcome outcome = run_merge(values, 24);
  EXPECT_EQ(outcome.console,
            "NAME is safe to use as a temporary file.\nMerge pass 2: 4 buffers into 2.\n"
            "Merging buffers to output file...\n");
  EXPECT_EQ(outcome.output, expected_merge(values));
}

TEST(merge_buffers, random_buffers_and_block_sizes_merge_like_a_stable_sort) {
  std::mt19937_64 random(5);
  for (int round = 0; round < 400; ++round) {
    // Block sizes that are not multiples of 8 show the rounding of the
    // buffer length and of the windows; small ones force extra passes.
    const int64_t block_size = 8 + static_cast<int64_t>(random() % 120);
    const size_t capacity = static_cast<size_t>(block_capacity(block_size));
    const size_t count = random() % 300;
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
    const int64_t buffers = range_count(static_cast<int64_t>(count * 8), buffer_length(block_size));
    if (capacity < 3 && buffers > static_cast<int64_t>(capacity)) {
      EXPECT_THROW(run_merge(values, block_size), too_many_buffers);
      continue;
    }
    SCOPED_TRACE("block " + std::to_string(block_size) + " values " + std::to_string(count));
    ASSERT_EQ(run_merge(values, block_size).output, expected_merge(values));
  }
}

}  // namespace
}  // namespace kelvane::sort
