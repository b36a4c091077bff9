// White space as the classic locale's scans skip it, before a number read by
// a stream or by "%d".
#pragma once

namespace kelvane::text {

inline bool is_classic_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace kelvane::text
