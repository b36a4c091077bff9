#include "text/to_double.h"

#include <fast_float/fast_float.h>

#include <cmath>
#include <cstring>

namespace kelvane::text {
namespace {

bool is_blank(char c) {
  // The classic locale's white space. LF never reaches here inside a line,
  // but the stream would skip it, so it is listed too.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The converter reads the same grammar as the stream (digits with at most one
// point, then an optional exponent), except in three places, which are
// checked around it: it would take "inf" and "nan", it takes no plus sign,
// and it leaves an exponent mark without digits as trailing text where the
// stream takes the mark and fails. It rounds correctly, as the stream's strtod
// does, and like it gives infinity on overflow (a failure for the stream) and
// a signed zero or subnormal below the normal range.
std::optional<double> parse_double(std::string_view text) {
  const char* cursor = text.data();
  const char* const end = cursor + text.size();
  while (cursor != end && is_blank(*cursor)) ++cursor;
  if (cursor == end) return std::nullopt;

  const char* number = cursor;
  if (*cursor == '+' || *cursor == '-') {
    if (*cursor == '+') number = cursor + 1;
    ++cursor;
  }
  // A digit or a point must come first: this turns away "inf", "nan" and a
  // second sign, which the converter alone would accept.
  if (cursor == end || !(is_digit(*cursor) || *cursor == '.')) return std::nullopt;

  double value = 0;
  const fast_float::from_chars_result result = fast_float::from_chars(number, end, value);
  if (result.ec != std::errc()) return std::nullopt;
  const char* const stop = result.ptr;
  if (stop != end && (*stop == 'e' || *stop == 'E') &&
      std::memchr(cursor, 'e', static_cast<size_t>(stop - cursor)) == nullptr &&
      std::memchr(cursor, 'E', static_cast<size_t>(stop - cursor)) == nullptr) {
    return std::nullopt;
  }
  if (std::isinf(value)) return std::nullopt;
  return value;
}

double to_double(std::string_view text) {
  const std::optional<double> value = parse_double(text);
  if (!value) throw conversion_failure{};
  return *value;
}

}  // namespace kelvane::text
