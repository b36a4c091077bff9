#include "sort/check_files.h"

#include <algorithm>

#include "sort/text_run.h"

namespace kelvane::sort {

void check_files(std::span<os::file_handle* const> inputs, int64_t block_size, value_order order,
                 bool unique) {
  // One input at a time, so each may have the whole block to read through.
  const auto buffer = static_cast<size_t>(std::max<int64_t>(block_size, 4096));
  for (os::file_handle* input : inputs) {
    text_run run(*input, buffer, order, unique, os::file_action::check_unsorted);
    while (run.next()) {
    }
  }
}

}  // namespace kelvane::sort
