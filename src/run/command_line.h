// The entry of the tool: reads the command line, selects sort or generate
// mode, reports argument errors and failures, and returns the exit code.
#pragma once

namespace kelvane::run {

// The usage lines.
void usage();

// argv[0] is the program's name and is not used. "--version" as the only
// argument prints the version. Returns 0 for a completed run or the
// version, 1 for usage or a failure during the run, -2 for a file or
// argument that cannot be used, -3 for unusable sizes.
int run_command_line(int argc, const char* const* argv);

}  // namespace kelvane::run
