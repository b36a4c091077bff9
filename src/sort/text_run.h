// One input of a merge or a check: a file of value lines given as sorted,
// read line by line through a buffer of its own. Empty lines are passed over,
// lines that are not numbers are reported and passed over, and each value
// comes with its line's text and number. A value that comes before the one
// before it in the order (or, strictly, is not after it) is an os::failure
// of the action given, naming the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "os/failure.h"
#include "os/file.h"
#include "sort/value_order.h"
#include "text/line_reader.h"

namespace kelvane::sort {

class text_run {
 public:
  // strictly: every value must be after the one before, as --unique has
  // it: -0 and 0 are one value.
  text_run(os::file_handle& file, size_t buffer_size, value_order order, bool strictly,
           os::file_action out_of_order);

  // Moves to the next value: false once the file has none left.
  bool next();

  uint64_t bits() const { return bits_; }
  // The line's text, without its line end; valid until the next call.
  std::string_view text() const { return text_; }

 private:
  os::file_handle& file_;
  text::line_reader reader_;
  value_order order_;
  bool strictly_;
  os::file_action out_of_order_;
  bool ended_ = false;
  bool first_ = true;
  int64_t line_ = 0;
  uint64_t bits_ = 0;
  uint64_t key_ = 0;
  std::string_view text_;
};

}  // namespace kelvane::sort
