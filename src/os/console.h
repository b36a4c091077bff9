// The console: standard output, or standard error when standard output
// carries the data. A test can capture what would be printed instead. Safe
// to call from any thread: each call's text is written whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvane::os {

// Where the console goes from now on: standard output, or standard error
// when standard output carries the data. Set before anything is printed and
// before any thread starts.
void console_to_standard_error(bool to_error);

void console_write(std::string_view text);
// Formatted like printf.
void console_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The banner that opens a run of either mode: its first line, then the block
// and file sizes in whole megabytes (truncated, as an integer division does).
void console_banner(const char* first_line, int64_t block_size, int64_t file_size);
// Pushes what is buffered to the terminal or pipe, so that a person or a
// watching process sees progress as it happens.
void console_flush();
// Pushes out what is buffered and returns 0 if every console write so far
// arrived, else the errno of the failure (EIO when none was left). Only
// for a command whose console text is its result (--help, --version): a
// run's progress lines are no result, and a console that cannot take them
// does not fail the run.
int console_finish();

// While set, console text is appended here instead of going to stdout.
void capture_console(std::string* sink);

// Holds console text back from now on, in order, until release_console()
// sends it on or discard_console() drops it. Work that must come first, and
// whose failure must be the first and only thing printed, can then run
// beside the work that prints. A writer that finds 1 MiB held waits for the
// release, so that held text stays small.
void hold_console();
// Sends on what is held, and writes straight through again.
void release_console();
// Drops what is held and all text until release_console().
void discard_console();

}  // namespace kelvane::os
