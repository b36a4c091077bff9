// A line that does not fit the text buffer, or the input's last line, which
// has no line end, read in parts as they come, in fixed memory whatever its
// length: its number is scanned part by part (text/number_scan.h), blanks
// and all, and the rest of the line after a number is passed over; a line
// that is no number gets its message written in parts as it is read, with
// the same bytes as a line held whole gets.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "sort/block_text.h"

namespace kelvane::sort {

// Reads the line that starts at text's first unread byte, through its line
// end, and returns its value, or reports it and returns none. last_line
// tells whether the input ended it rather than a line end. Its text read
// while its number was still open is read again for the message where it
// turns out to be none: from the input where that is a regular file, and
// otherwise from a temporary file of its own, made in the text's spill
// directory when first needed and removed after the line; it prints no name line,
// since whether a line fits the buffer depends on the thread count, and the
// console must not.
std::optional<double> read_streamed_line(block_text& text, bool& last_line);

// What of the line at the front of the text can be taken now: its text up
// to the line end, or all that is unread but a CR that the next byte may
// make part of the line end; how many bytes taking it consumes (the line
// end included); whether the line ends there, and whether by a line end
// rather than the input's end. Every reader of a long line goes part by
// part through this.
struct line_part {
  std::string_view text;
  size_t consumed;
  bool ends;
  bool by_line_end;
};
line_part front_line_part(const block_text& text);

}  // namespace kelvane::sort
