#include "sort/check_files.h"

#include <algorithm>

#include "sort/text_run.h"
#include "threads/worker_pool.h"

namespace kelvane::sort {

void check_files(std::span<os::file_handle* const> inputs, int64_t block_size, value_order order,
                 bool unique, const std::string& temporary_directory) {
  // One input at a time, so each may have the whole block to read through.
  const auto buffer = static_cast<size_t>(std::max<int64_t>(block_size, 4096));
  threads::worker_pool alone(1);
  for (os::file_handle* input : inputs) {
    text_run run(*input, buffer, alone, order, unique, os::file_action::check_unsorted,
                 temporary_directory);
    while (run.next()) {
    }
  }
}

}  // namespace kelvane::sort
