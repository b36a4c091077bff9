// Runs the built tool as a user would, in a given directory, and collects
// what it printed and how it ended.
#pragma once

#include <string>
#include <vector>

namespace kelvane::testing {

struct run_result {
  int exit_code = -1;      // as the shell sees it, 0..255, when it exited
  int signal = 0;          // the signal that ended it, if one did
  std::string output;      // standard output
  std::string errors;      // standard error
  long long peak_kib = 0;  // its largest resident set, in KiB
};

// How the tool's process is set up before it starts. Core dumps are always
// off, so that a signal such as SIGQUIT leaves no core file behind.
struct run_options {
  long long address_space = 0;       // bytes of virtual memory, when positive
  long long file_size = 0;           // largest file it may write, when positive
  std::vector<int> ignored_signals;  // set to SIG_IGN, as nohup does
  int closed_descriptor = -1;        // 0, 1 or 2: closed when the tool starts
  long long processes = 0;          // RLIMIT_NPROC, its user's processes and threads, when positive
  int user_id = -1;                 // runs as this user and group (as root only), when not -1
  unsigned time_limit_seconds = 0;  // ended by SIGALRM after this long, when positive
};

// Runs the binary with the arguments (not counting its name) in directory,
// with standard input from /dev/null.
run_result run_binary(const std::vector<std::string>& arguments, const std::string& directory,
                      const run_options& options = {});
// The same with standard output going to output_path, opened for writing,
// instead of being captured: the result's output is empty.
run_result run_binary_into(const std::string& output_path,
                           const std::vector<std::string>& arguments, const std::string& directory);

// Starts the binary without waiting; its standard output goes to output_path,
// or to output_descriptor, and its standard input comes from /dev/null.
int start_binary(const std::vector<std::string>& arguments, const std::string& directory,
                 const std::string& output_path, const run_options& options = {});
int start_binary(const std::vector<std::string>& arguments, const std::string& directory,
                 int output_descriptor, const run_options& options = {});

// True when the tests were built for another machine and run through an
// emulator, which makes work of gigabytes take minutes.
bool runs_under_an_emulator();

// Waits until the file holds the text (true) or about ten seconds pass.
bool wait_for_text(const std::string& path, const std::string& text);

}  // namespace kelvane::testing
