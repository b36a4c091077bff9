#include "sort/sort_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "sort/sort_fixture.h"
#include "support/reference.h"

namespace kelvane::sort {
namespace {

struct blocks_outcome {
  std::string console;
  std::string temporary;
};

blocks_outcome run_sort_blocks(const std::string& input, size_t capacity) {
  testing::scratch_directory scratch;
  testing::write_file(scratch.file("in"), input);
  blocks_outcome outcome;
  {
    auto in = os::open_for_reading(scratch.file("in"), os::file_role::input);
    auto temporary = os::create_for_writing(scratch.file("tmp"), os::file_role::temporary);
    text::line_reader reader(*in);
    std::vector<uint64_t> block(capacity);
    os::capture_console(&outcome.console);
    sort_blocks(reader, *temporary, block);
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
    if (line.empty()) continue;
    if (auto value = testing::reference_to_double(line)) values.push_back(*value);
  }
  for (size_t start = 0; start < values.size(); start += capacity) {
    const auto first = values.begin() + static_cast<std::ptrdiff_t>(start);
    std::sort(first, first + static_cast<std::ptrdiff_t>(std::min(capacity, values.size() - start)));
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
    SCOPED_TRACE(c.name);
    const blocks_outcome outcome = run_sort_blocks(c.input, c.capacity);
    EXPECT_EQ(outcome.console, c.console);
    EXPECT_EQ(outcome.temporary, bytes_of(expected_buffers(c.input, c.capacity)));
  }
}

TEST(sort_blocks, a_full_default_block_is_reported_with_its_size) {
  std::string input;
  for (int64_t i = 0; i < 1310720 + 1; ++i) input += std::to_string((i * 7919) % 100003) + "\n";
  const blocks_outcome outcome = run_sort_blocks(input, 1310720);
  EXPECT_EQ(outcome.console,
            "Buffer 1 sorted (size=10485760).\nBuffer 2 sorted (size=8).\n");
  EXPECT_EQ(outcome.temporary, bytes_of(expected_buffers(input, 1310720)));
}

}  // namespace
}  // namespace kelvane::sort
