// Where a line ends: the one rule of every reader of lines. A line ends at
// LF, and a CR just before that LF belongs to the line end; the text after
// the last LF is a last line once the input has ended, and a CR at its end
// is text then, as it is anywhere else in a line.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace kelvane::text {

// The LF that ends the line starting at from, or nullptr when none comes
// before end.
inline const char* find_line_end(const char* from, const char* end) {
  return static_cast<const char*>(std::memchr(from, '\n', static_cast<size_t>(end - from)));
}

// One past the last LF in text: the length of its whole lines, 0 for none.
inline size_t whole_lines_length(std::string_view text) {
  const void* last = ::memrchr(text.data(), '\n', text.size());
  return last == nullptr ? 0
                         : static_cast<size_t>(static_cast<const char*>(last) - text.data()) + 1;
}

// A line's text, from the bytes before the LF that ends it.
inline std::string_view line_before_end(std::string_view before_lf) {
  if (!before_lf.empty() && before_lf.back() == '\r') before_lf.remove_suffix(1);
  return before_lf;
}

// Of a line's bytes so far, with more input to come, how many are its text
// for certain: all but a CR at their end, which the next byte may make part
// of the line end.
inline size_t settled_line_text(std::string_view so_far) {
  return !so_far.empty() && so_far.back() == '\r' ? so_far.size() - 1 : so_far.size();
}

}  // namespace kelvane::text
