// The one way a run fails: a record of which file, what was being done and
// the system's error, thrown by the room that meets the failure and turned
// into a message and an exit code in one place, run/.
#pragma once

#include <cstdint>
#include <string>

namespace kelvane::os {

enum class file_role { input, output, gold, temporary };

enum class file_action {
  open,    // opening a file named on the command line
  create,  // creating a file
  read,
  write,
  make_unique_name,  // no free name for a temporary file
  merge,             // the block is too small to merge the temporary file's runs
  same_as_output,    // an input is the output, which the run would empty or write
  merge_unsorted,    // an input to be merged as sorted is not
  check_unsorted,    // an input to be checked is not sorted: the finding, not a fault
};

struct failure {
  file_role role;
  file_action action;
  std::string path;      // as given on the command line, or as made
  int error_number = 0;  // the system's error; 0 when no system call failed
  // For merge: the runs to be merged and the block that cannot hold them.
  int64_t runs = 0;
  int64_t block_size = 0;
  // For an input out of order: its first line that is, counted from 1 over
  // every line of the file, and that line's text.
  int64_t line = 0;
  std::string text{};
};

}  // namespace kelvane::os
