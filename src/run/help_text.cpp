/*
 * Prints the --help text through the console: the usage lines first, then one block with the
 * forms, options and exit codes. It only writes; the choice to print it and the check that it
 * arrived both lie with run_command_line.
 */
#include "run/help_text.h"

#include "os/console.h"
#include "run/command_line.h"

namespace kelvane::run {

// Gives no sign of a failed write: run_command_line calls console_finish() afterwards and turns an
// error found there into exit code 1.
void print_help() {
  usage();
  // The option names and defaults repeat what option_reader accepts and what format_of and
  // run_command_line fill in, so a change there needs one here. The codes 254 and 253 are the -2
  // and -3 that run_command_line returns: the system keeps only the low eight bits of an exit
  // status, so -2 is seen as 256 - 2 = 254.
  os::console_write(
      "Forms:\n"
      "  Kelvane IN OUT [-mFILE_MB:BLOCK_MB]      sort IN into OUT\n"
      "  Kelvane -o OUT [IN...] [-mF:B]           sort every IN (standard input if none) together\n"
      "  Kelvane --merge -o OUT IN...             merge inputs that are sorted already\n"
      "  Kelvane --check [IN...]                  exit 0 if every input is sorted, else 1\n"
      "  Kelvane -generate OUT [GOLD] [-mF:B]     random values of at least F MB, and their\n"
      "                                           sorted gold file\n"
      "  A file named - is standard input or output; a file really named - is ./-.\n"
      "  When the output is standard output, messages go to standard error.\n"
      "\n"
      "Options (anywhere on the command line; -- ends them):\n"
      "  -o FILE, --output=FILE       the output; every other argument is an input\n"
      "  --reverse                    descending order (0 before -0)\n"
      "  --unique                     one line per value (-0 and 0 are one value)\n"
      "  --merge                      merge sorted inputs in one pass, each line's text kept\n"
      "  --check                      check that each input is sorted (strictly with --unique)\n"
      "  --format=six|shortest        six significant digits (the default), or the shortest\n"
      "                               text that reads back to the same double\n"
      "  --line-end=crlf|lf           CR LF (the default) or LF\n"
      "  -T DIR, --temporary-directory=DIR\n"
      "                               where the temporary files go (default: .)\n"
      "  --threads=N                  threads of a sort or merge, 1 to 1024 (default: the\n"
      "                               processors, at most 16)\n"
      "  --help                       this text\n"
      "  --version                    the version\n"
      "  With any option but -T and --threads, -0 always sorts before 0 (after it with\n"
      "  --reverse); without, zeros of both signs in different blocks keep the order in\n"
      "  which they were read.\n"
      "\n"
      "Exit codes: 0 done; 1 usage for too few arguments, a failure during the run,\n"
      "or an input found out of order; 254 an argument, option or file that cannot be\n"
      "used; 253 a block size greater than the file size, or under 1 MB.\n"
      "\n"
      "The manual page: man Kelvane\n");
}

}  // namespace kelvane::run
