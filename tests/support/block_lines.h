// The lines of an input as block sorting reads them, through the real
// reader (sort/block_text.h, sort/fill_block.h), and as the reference says
// they must be read: the values in input order and the console messages of
// the lines that are no number.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kelvane::testing {

struct read_lines {
  std::vector<double> values;
  std::string console;
};

struct line_reading {
  size_t buffer_size;  // the text buffer, at least 16
  size_t threads = 1;
  bool regular = true;       // false: the input is taken for a pipe
  size_t most_per_read = 0;  // when positive, no read gives more than this
  // When given, a directory made for the reading where a pipe's long line
  // must keep its spill file: one made anywhere else is refused.
  std::string spill_directory = {};
};

// Reads the file at path as block sorting does, with the system calls of
// the reading in force.
read_lines read_as_block_sorting(const std::string& path, const line_reading& how);

// What the stream and a plain splitter make of the same bytes.
read_lines read_as_reference(const std::string& bytes);

}  // namespace kelvane::testing
