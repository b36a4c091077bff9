// Where a line ends: the one rule of every reader of lines. A line ends at
// LF, and a CR just before that LF belongs to the line end; the text after
// the last LF is a last line once the input has ended, and a CR at its end
// is text then, as it is anywhere else in a line.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "text/digit_words.h"

namespace kelvane::text {

// The LF that ends the line starting at from, or nullptr when none comes
// before end.
inline const char* find_line_end(const char* from, const char* end) {
  // Most lines are a number's few bytes: the first two words are searched in
  // place, which costs less than the call. In each, a byte that is LF leaves
  // a zero, and the lowest zero byte sets the lowest flag; a flag above it
  // may be false, but is never taken.
  if constexpr (reads_digit_words) {
    if (end - from >= 16) {
      for (int half = 0; half < 2; ++half) {
        uint64_t word;
        std::memcpy(&word, from, sizeof word);
        const uint64_t zero_at_lf = word ^ every_byte('\n');
        const uint64_t flags = (zero_at_lf - every_byte(1)) & ~zero_at_lf & every_byte(0x80);
        if (flags != 0) return from + std::countr_zero(flags) / 8;
        from += sizeof word;
      }
    }
  }
  return static_cast<const char*>(std::memchr(from, '\n', static_cast<size_t>(end - from)));
}

// One past the last LF in text: the length of its whole lines, 0 for none.
inline size_t whole_lines_length(std::string_view text) {
  const void* last = ::memrchr(text.data(), '\n', text.size());
  return last == nullptr ? 0
                         : static_cast<size_t>(static_cast<const char*>(last) - text.data()) + 1;
}

// The LFs in text. Counted a byte per lane in rounds short enough that no
// lane's count wraps, which the compiler makes vector compares: std::count,
// with its count as wide as a pointer, ran at a tenth of the speed.
inline size_t count_line_ends(std::string_view text) {
  constexpr size_t lanes = 32;
  constexpr size_t most_rounds = 255;
  const char* at = text.data();
  const char* const end = at + text.size();
  size_t count = 0;
  while (static_cast<size_t>(end - at) >= lanes) {
    const size_t rounds = std::min(most_rounds, static_cast<size_t>(end - at) / lanes);
    uint8_t per_lane[lanes] = {};
    for (size_t round = 0; round < rounds; ++round, at += lanes) {
      for (size_t lane = 0; lane < lanes; ++lane) {
        per_lane[lane] = static_cast<uint8_t>(per_lane[lane] + (at[lane] == '\n' ? 1 : 0));
      }
    }
    for (const uint8_t lane_count : per_lane) count += lane_count;
  }
  for (; at != end; ++at) count += *at == '\n' ? 1 : 0;
  return count;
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
