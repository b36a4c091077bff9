/*
 * Runs the value generator into a scratch directory and compares the output file, the gold file
 * and the console text with exact expectations. Each run goes through one helper, which returns
 * all three as strings once the files are closed, so the tests need no cleanup of their own. The
 * gold file is held against both an independent reference sort and the program's own block sort.
 */
#include "generate/generate_values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "os/console.h"
#include "sort/sort_fixture.h"
#include "support/reference.h"

namespace kelvane::generate {
namespace {

struct generate_outcome {
  std::string output;
  std::string gold;
  std::string console;
};

// The gold file is created even without with_gold, so reading it back then gives an empty string.
// Both files are read only after the inner block has destroyed the writer and the handles.
generate_outcome run_generate(int64_t file_size, bool with_gold, uint32_t seed) {
  testing::scratch_directory scratch;
  generate_outcome outcome;
  {
    auto out = os::create_for_writing(scratch.file("out"), os::file_role::output);
    auto gold = os::create_for_writing(scratch.file("gold"), os::file_role::gold);
    text::line_writer writer(out);
    os::capture_console(&outcome.console);
    generate_values(writer, with_gold ? &gold : nullptr, {file_size, 10 << 20}, seed);
    os::capture_console(nullptr);
  }
  outcome.output = testing::read_file(scratch.file("out"));
  outcome.gold = testing::read_file(scratch.file("gold"));
  return outcome;
}

size_t line_count(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(generate_values, draws_give_the_documented_extremes) {
  EXPECT_EQ(value_of_draw(0), 0.0);
  EXPECT_EQ(value_of_draw(1), 5.486124068793688e303);
  // The step between draws is the largest double divided by 32768, so the top draw, 32767 steps,
  // stays one step below that maximum and finite.
  EXPECT_EQ(value_of_draw(32767), 1.7976382736216278e308);
}

TEST(generate_values, file_size_is_reached_by_at_most_one_line_more) {
  for (int64_t file_size : {int64_t{1}, int64_t{100}, int64_t{1} << 20}) {
    const generate_outcome outcome = run_generate(file_size, false, 99);
    EXPECT_GE(static_cast<int64_t>(outcome.output.size()), file_size);
    // Before the last line at most file_size - 1 bytes are written, and a line takes up to 14: a
    // size of 1 may give 14 bytes.
    EXPECT_LE(static_cast<int64_t>(outcome.output.size()), file_size + 13);
    EXPECT_EQ(outcome.gold, "");
    // Every line is a value line of a draw, as the tool writes it.
    for (const std::string& line : testing::reference_lines(outcome.output)) {
      if (line.empty()) continue;
      const auto value = testing::reference_to_double(line);
      ASSERT_TRUE(value.has_value());
      EXPECT_LE(*value, std::numeric_limits<double>::max());
    }
  }
}

TEST(generate_values, nothing_is_drawn_for_a_file_size_of_zero) {
  const generate_outcome outcome = run_generate(0, true, 1);
  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(outcome.gold, "");
  EXPECT_EQ(outcome.console,
            "Generating...\n\nMemory block size is 10MB, file size is 0MB\n\nGenerate gold file\n");
}

TEST(generate_values, prints_a_dot_every_ten_thousand_values_and_gold_lines) {
  // About 25000 lines of 13 or 14 bytes.
  const generate_outcome outcome = run_generate(25000 * 13, true, 4);
  // With some 23200 to 25000 lines the division gives 2, and the gold part prints as many dots
  // again.
  const size_t dots = line_count(outcome.output) / 10000;
  const std::string expected = "Generating...\n\nMemory block size is 10MB, file size is 0MB\n" +
                               std::string(dots, '.') + "\nGenerate gold file\n" +
                               std::string(dots, '.');
  EXPECT_EQ(outcome.console, expected);
  EXPECT_EQ(line_count(outcome.gold), line_count(outcome.output));
}

TEST(generate_values, same_seed_same_files_and_gold_is_the_sorted_file) {
  const generate_outcome first = run_generate(200000, true, 12345);
  const generate_outcome second = run_generate(200000, true, 12345);
  EXPECT_EQ(first.output, second.output);
  EXPECT_EQ(first.gold, second.gold);
  EXPECT_EQ(first.gold, testing::reference_sort(first.output));
  // At 8 bytes a value, 24 holds three values and forces many merges, while 1 << 20 holds the
  // whole input in one buffer.
  for (int64_t block_size : {24, 1024, 1 << 20}) {
    EXPECT_EQ(sort::sort_text(first.output, block_size).output, first.gold);
  }
}

}  // namespace
}  // namespace kelvane::generate
