// Generate mode: random value lines until the file holds at least file_size
// bytes and, on request, the gold file: the same lines in ascending order,
// byte for byte what sort mode makes of the generated file.
#pragma once

#include <cstdint>
#include <optional>

#include "os/file.h"
#include "text/line_writer.h"
#include "text/value_text.h"

namespace kelvane::generate {

struct generate_sizes {
  int64_t file_size;              // least size of the generated file in bytes
  int64_t block_size;             // shown in the banner only
  text::line_format format = {};  // of every line of both files
};

// The value for the random integer r in 0..32767: (r * 2^-15) * DBL_MAX,
// multiplied in that order so that the first product is exact.
double value_of_draw(uint32_t r);

// gold, when given, is the gold file, already created and empty.
// seed feeds the pseudo-random generator; the tool passes the time in seconds.
void generate_values(text::line_writer& output, os::file_handle* gold, const generate_sizes& sizes,
                     uint32_t seed);

}  // namespace kelvane::generate
