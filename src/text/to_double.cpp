#include "text/to_double.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace kelvane::text {
namespace {

bool is_blank(char c) {
  // The classic locale's white space. LF never reaches here inside a line,
  // but the stream would skip it, so it is listed too.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// from_chars reports a result that rounds to zero as out of range, where the
// stream returns a signed zero; it reports overflow the same way, where the
// stream fails. strtod tells the two apart exactly. It reads the C locale,
// which is the only one this program ever has, and it runs only for numbers
// beyond binary64's range, so its copy of the text costs nothing in practice.
std::optional<double> convert_out_of_range(const char* first, const char* last) {
  const std::string copy(first, last);
  const double value = std::strtod(copy.c_str(), nullptr);
  if (std::isinf(value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> parse_double(std::string_view text) {
  const char* cursor = text.data();
  const char* const end = cursor + text.size();
  while (cursor != end && is_blank(*cursor)) ++cursor;

  // from_chars takes a minus but not a plus, so a plus is stepped over.
  const char* number = cursor;
  if (cursor != end && (*cursor == '+' || *cursor == '-')) {
    if (*cursor == '+') number = cursor + 1;
    ++cursor;
  }

  // The stream's grammar: digits with at most one point among them, then an
  // exponent mark only once a digit has been seen, an optional sign, digits.
  bool mantissa_digit = false;
  bool point = false;
  while (cursor != end) {
    if (is_digit(*cursor)) {
      mantissa_digit = true;
    } else if (*cursor == '.' && !point) {
      point = true;
    } else {
      break;
    }
    ++cursor;
  }
  if (!mantissa_digit) return std::nullopt;

  if (cursor != end && (*cursor == 'e' || *cursor == 'E')) {
    ++cursor;
    if (cursor != end && (*cursor == '+' || *cursor == '-')) ++cursor;
    // The stream has taken the mark (and sign) by now, so an exponent without
    // digits fails the whole number rather than leaving "e" as trailing text.
    if (cursor == end || !is_digit(*cursor)) return std::nullopt;
    while (cursor != end && is_digit(*cursor)) ++cursor;
  }

  double value = 0;
  const auto result = std::from_chars(number, cursor, value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) return convert_out_of_range(number, cursor);
  if (result.ec != std::errc() || result.ptr != cursor) return std::nullopt;
  return value;
}

double to_double(std::string_view text) {
  const std::optional<double> value = parse_double(text);
  if (!value) throw conversion_failure{};
  return *value;
}

}  // namespace kelvane::text
