// --check: whether each input is sorted in the order, strictly with unique
// (no value twice, -0 and 0 one value). Writes nothing: an input out of
// order is an os::failure of action check_unsorted naming its first line
// out of order and that line's text.
#pragma once

#include <cstdint>
#include <span>

#include "os/file.h"
#include "sort/value_order.h"

namespace kelvane::sort {

void check_files(std::span<os::file_handle* const> inputs, int64_t block_size, value_order order,
                 bool unique);

}  // namespace kelvane::sort
