// The size option against sscanf(argument, "-m%d:%d"), for arguments whose
// numbers fit an int (beyond that the C scan is undefined).
#include <cstdio>
#include <string>

#include "fuzz/fuzz_target.h"
#include "run/size_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string argument(reinterpret_cast<const char*>(data), size);
  // A command-line argument ends at its first NUL.
  argument = argument.c_str();
  size_t digits = 0;
  for (char c : argument) {
    digits = (c >= '0' && c <= '9') ? digits + 1 : 0;
    if (digits > 9) return 0;
  }
  int first = 0;
  int second = 0;
  const bool both = std::sscanf(argument.c_str(), "-m%d:%d", &first, &second) == 2;
  kelvane::run::size_settings settings;
  kelvane::run::parse_size_option(argument, settings);
  const kelvane::run::size_settings defaults;
  FUZZ_CHECK(settings.file_size == (both ? first * kelvane::run::megabyte : defaults.file_size));
  FUZZ_CHECK(settings.block_size == (both ? second * kelvane::run::megabyte : defaults.block_size));
  return 0;
}
