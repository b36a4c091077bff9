// --check: whether each input is sorted in the order, strictly with unique
// (no value twice, -0 and 0 one value). Writes nothing: an input out of
// order is an os::failure of action check_unsorted naming its first line
// out of order and that line's text.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "os/file.h"
#include "sort/value_order.h"

namespace kelvane::sort {

// A long line of a stream, which may have to be shown, keeps its text in
// temporary_directory (the current one when empty) while it is read.
void check_files(std::span<os::file_handle* const> inputs, int64_t block_size, value_order order,
                 bool unique, const std::string& temporary_directory = "");

}  // namespace kelvane::sort
