// The two size settings, as 64-bit byte counts, and the size option that sets
// them: "-m<file size in MB>:<block size in MB>".
#pragma once

#include <cstdint>
#include <string_view>

namespace kelvane::run {

inline constexpr int64_t megabyte = int64_t{1} << 20;

struct size_settings {
  int64_t file_size = 102 * megabyte;
  int64_t block_size = 10 * megabyte;
};

// Reads the option as the C scan "-m%d:%d" would: "-m" at the start, then two
// decimal integers (each may follow white space and carry a sign) with a colon
// between; what follows is ignored. Only when both are read are the settings
// changed, to the numbers times a megabyte. A number outside the signed
// 32-bit range counts as not read.
void parse_size_option(std::string_view argument, size_settings& settings);

}  // namespace kelvane::run
