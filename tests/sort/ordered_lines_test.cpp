#include "sort/ordered_lines.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "os/console.h"
#include "os/failure.h"
#include "os/file.h"
#include "os/system_calls.h"
#include "sort/piece_bounds.h"
#include "support/scratch_directory.h"
#include "text/line_writer.h"

namespace kelvane::sort {
namespace {

ssize_t full_disk(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

// Once a write has failed, nothing is written again: a piece that hands
// over after the failure, before the pool has stopped the others, leaves
// quietly, and the lines that failed, with their dots, are not sent twice.
TEST(ordered_lines, a_failed_write_stops_every_later_hand_over) {
  testing::scratch_directory scratch;
  auto out = os::create_for_writing(scratch.file("out"), os::file_role::output);
  // A writer buffer smaller than the lines and larger than 100000 of them,
  // so that handing them over prints a dot and then writes.
  text::line_writer writer(out, 250000);
  ordered_lines lines(writer, 2);
  std::string text;
  std::vector<size_t> marks;  // the end of every lines_per_mark-th line
  for (size_t k = 1; k <= 150000; ++k) {
    text += "1\n";
    if (k % ordered_lines::lines_per_mark == 0) marks.push_back(text.size());
  }
  std::string console;
  os::system_calls table = os::real_calls();
  table.write = full_disk;
  {
    const os::replaced_system_calls in_force(table);
    os::capture_console(&console);
    // Both pieces under way, as on two threads.
    lines.claim(0);
    lines.claim(1);
    EXPECT_THROW(lines.hand_over(0, text, 150000, marks, true), os::failure);
    EXPECT_THROW(lines.hand_over(1, "2\n", 1, {}, true), merge_stopped);
    os::capture_console(nullptr);
  }
  // The one dot of the 100000th line, printed once.
  EXPECT_EQ(console, ".");
  EXPECT_EQ(lines.dots_printed(), 1);
}

}  // namespace
}  // namespace kelvane::sort
