// What a run asks of its merge: the order of the output, whether repeats of
// a value are dropped, and how each value is written.
#pragma once

#include <string>

#include "sort/value_order.h"
#include "text/value_text.h"

namespace kelvane::sort {

struct merge_settings {
  value_order order = value_order::ascending_zeros_tied;
  // One line per value that compares unequal to the one before, -0 and 0
  // equal: the first of each run of equal values in the output's order.
  bool unique = false;
  text::line_format format;
  // Where the merge's second temporary file goes, when it needs one: the
  // current directory when empty.
  std::string temporary_directory;
};

}  // namespace kelvane::sort
