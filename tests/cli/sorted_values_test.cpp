// Files of the kinds that a vector sort of doubles got wrong (zeros with tiny
// residues, a frequent value with close neighbours), sorted by the built tool
// and held against GNU sort, which keeps every input text: the same values
// at every position, and each value text as often as the input has it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>

#include "cli/cli_fixture.h"

namespace kelvane::cli {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string printed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string zeros_with_tiny_negatives() {
  std::string input;
  for (int i = 1; i <= 100000; ++i) {
    input += i % 5000 == 0 ? printed("-1e-%.0f\n", 20 + i / 5000) : "0\n";
  }
  return input;
}

// Exact zeros, rounding residues near -1e-17, and ordinary values.
std::string zeros_and_residues() {
  std::mt19937_64 random(2);
  std::uniform_real_distribution<double> unit(0, 1);
  std::string input;
  for (int i = 0; i < 300000; ++i) {
    const double r = unit(random);
    if (r < 0.6) {
      input += "0\n";
    } else if (r < 0.62) {
      input += printed("-%.3g", 1 + 8 * unit(random));
      input += "e-17\n";
    } else {
      input += printed("%.6g", 100 * unit(random)) + "\n";
    }
  }
  return input;
}

std::string frequent_value_and_neighbours() {
  std::string input;
  for (int i = 0; i < 100000; ++i) {
    input += i % 997 == 0 ? "9.99999e-11\n" : i % 1999 == 0 ? "9.9999e-11\n" : "1e-10\n";
  }
  return input;
}

TEST_F(cli_test, values_near_zero_and_near_a_frequent_value_come_out_as_gnu_sort_orders_them) {
  const struct {
    const char* name;
    std::string input;
  } files[] = {
      {"zeros with tiny negatives", zeros_with_tiny_negatives()},
      {"zeros and residues", zeros_and_residues()},
      {"a frequent value and its neighbours", frequent_value_and_neighbours()},
  };
  for (const auto& file : files) {
    write("in.txt", file.input);
    ASSERT_EQ(std::system(
                  ("cd '" + scratch.path() + "' && LC_ALL=C sort -g -s in.txt > ref.txt").c_str()),
              0);
    const std::vector<std::string> reference = lines_of(read("ref.txt"));
    std::map<std::string, int64_t> expected_texts;
    for (const std::string& line : reference)
      ++expected_texts[printed("%g", std::strtod(line.c_str(), nullptr))];

    for (const char* block : {"-m102:10", "-m102:1"}) {
      SCOPED_TRACE(std::string(file.name) + ", " + block);
      const testing::run_result result = run({"in.txt", "out.txt", block});
      ASSERT_EQ(result.exit_code, 0);
      const std::vector<std::string> output = lines_of(read("out.txt"));
      ASSERT_EQ(output.size(), reference.size());
      size_t misplaced = 0;
      std::map<std::string, int64_t> texts;
      for (size_t i = 0; i < output.size(); ++i) {
        if (std::strtod(output[i].c_str(), nullptr) != std::strtod(reference[i].c_str(), nullptr))
          ++misplaced;
        ++texts[output[i]];
      }
      EXPECT_EQ(misplaced, 0u);
      EXPECT_EQ(texts, expected_texts);
    }
  }
}

}  // namespace
}  // namespace kelvane::cli
