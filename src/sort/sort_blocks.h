// The first phase of a sort run: reads the input's lines, fills the block with
// their values, sorts each full block and appends it to the temporary file as
// one buffer. Empty lines are passed over; lines that are not numbers are
// reported and passed over.
#pragma once

#include <cstdint>
#include <span>

#include "os/file.h"
#include "text/line_reader.h"

namespace kelvane::sort {

// block is the memory for one block's values, held as 64-bit words (see
// sort_keys.h); its size is the capacity.
void sort_blocks(text::line_reader& input, os::file_handle& temporary, std::span<uint64_t> block);

}  // namespace kelvane::sort
