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
  long long peak_kib = 0;  // its largest resident set, in KiB
};

// Runs the binary with the arguments (not counting its name) in directory,
// with standard input from /dev/null.
struct run_limits {
  long long address_space = 0;  // bytes of virtual memory, when positive
  long long file_size = 0;      // largest file it may write, with SIGXFSZ ignored, when positive
};

run_result run_binary(const std::vector<std::string>& arguments, const std::string& directory,
                      run_limits limits = {});

// Starts the binary without waiting; its standard output goes to output_path.
int start_binary(const std::vector<std::string>& arguments, const std::string& directory,
                 const std::string& output_path);

// Waits until the file holds the text (true) or about ten seconds pass.
bool wait_for_text(const std::string& path, const std::string& text);

}  // namespace kelvane::testing
