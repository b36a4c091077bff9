// Runs the built tool as a user would, in a given directory, and collects
// what it printed and how it ended.
#pragma once

#include <string>
#include <vector>

namespace kelvane::testing {

struct run_result {
  int exit_code = -1;    // as the shell sees it, 0..255, when it exited
  int signal = 0;        // the signal that ended it, if one did
  std::string output;    // standard output
  std::string errors;    // standard error
};

// Runs the binary with the arguments (not counting its name) in directory,
// with standard input from /dev/null.
// A positive address_space_limit caps the child's virtual memory in bytes.
run_result run_binary(const std::vector<std::string>& arguments, const std::string& directory,
                      long long address_space_limit = 0);

}  // namespace kelvane::testing
