// The built binary, run in a scratch directory over real files.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/reference.h"
#include "support/run_binary.h"
#include "support/scratch_directory.h"

namespace kelvane::cli {

// Tests compare this with the whole of standard output, so the spelling and the empty line at the
// end count: a change to the tool's text must be repeated here.
inline const std::string usage_text =
    "Sort file of doubles (eachy doble located in new string)\n"
    "If -generate flag is set then the random doubles will be generated in output file\n"
    "Usage: Kelvane (<input file name> <output file name> |(-generate <output file name> "
    "[<gold file name for sorted vector>]) [-m<file size in MB>:<block size in MB>]\n\n";

inline std::string mask_name(const std::string& console) {
  return testing::mask_temporary_name(console);
}

inline bool has_temporary_file(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    // Searching backwards from position 0 can match only at the start, so a name with the prefix
    // further in does not count.
    if (name.rfind("Kelvane-", 0) == 0) return true;
  }
  return false;
}

// count lines of integers below 10007 in a scrambled order.
inline std::string lines_of(int count) {
  std::string text;
  // The index is 64 bits wide because the product outgrows an int: 1499999 * 7919 is about 11.9
  // billion. The values begin 0, 7919, 5831, 3743 and repeat after 10007 lines.
  for (int64_t i = 0; i < count; ++i) text += std::to_string((i * 7919) % 10007) + "\n";
  return text;
}

// The exit codes as the shell sees them.
inline constexpr int exit_unusable_argument = 254;  // -2
inline constexpr int exit_unusable_sizes = 253;     // -3

// GoogleTest builds a new fixture for each test, so files never carry over between tests, though
// they do between runs within one.
class cli_test : public ::testing::Test {
 protected:
  testing::run_result run(const std::vector<std::string>& arguments) {
    return testing::run_binary(arguments, scratch.path());
  }
  void write(const std::string& name, const std::string& bytes) {
    testing::write_file(scratch.file(name), bytes);
  }
  std::string read(const std::string& name) { return testing::read_file(scratch.file(name)); }
  std::vector<std::string> entries() { return scratch.entries(); }

  testing::scratch_directory scratch;
};

}  // namespace kelvane::cli
