#include "text/to_double.h"

#include <fast_float/fast_float.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "text/powers_of_ten.h"

namespace kelvane::text {
namespace {

bool is_blank(char c) {
  // The classic locale's white space. LF never reaches here inside a line,
  // but the stream would skip it, so it is listed too.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The exact conversion of a number already checked against the stream's
// grammar, sign included. fast_float rounds correctly, as the stream's strtod
// does, and like it gives infinity on overflow (a failure for the stream) and
// a signed zero or subnormal below the normal range.
std::optional<double> convert_exactly(const char* number, const char* end) {
  double value = 0;
  const fast_float::from_chars_result result = fast_float::from_chars(number, end, value);
  if (result.ec != std::errc() || result.ptr != end || std::isinf(value)) return std::nullopt;
  return value;
}

// w * 10^q rounded to double, or none when that cannot be had safely this
// way. 10^q and the product each round once to a 64-bit significand, so the
// long double result is within 2 of its last units of the exact product.
// Rounding it to 53 bits is then exact unless its 11 extra bits lie within
// that distance of the midpoint between two doubles (binary 10000000000).
// Results that would round into the subnormal range, or to infinity, are
// left to the exact path, which makes the same call for the infinite ones.
std::optional<double> scale_by_power_of_ten(uint64_t w, int q) {
  if (q < least_power_of_ten || q > most_power_of_ten) return std::nullopt;
  const long double product = static_cast<long double>(w) * power_of_ten(q);
  if (!(product >= 0x1p-1020L && product < 0x1p1024L)) return std::nullopt;
  uint64_t significand;
  std::memcpy(&significand, &product, sizeof significand);
  const uint64_t extra_bits = significand & 0x7ff;
  if (extra_bits >= 0x400 - 4 && extra_bits <= 0x400 + 4) return std::nullopt;
  const auto value = static_cast<double>(product);
  if (std::isinf(value)) return std::nullopt;
  return value;
}

}  // namespace

// The stream's grammar: leading blanks, an optional sign, digits with at most
// one point among them, then an exponent mark only once a digit has been
// seen, an optional sign and at least one digit (a mark without digits fails
// the number rather than being left as trailing text). Anything after that
// is ignored. Up to 19 significant digits are gathered on the way, which
// covers nearly every number met; longer ones take the exact path.
std::optional<double> parse_double(std::string_view text, number_path path) {
  const char* cursor = text.data();
  const char* const end = cursor + text.size();
  while (cursor != end && is_blank(*cursor)) ++cursor;

  const char* number = cursor;  // from_chars takes a minus but not a plus
  bool negative = false;
  if (cursor != end && (*cursor == '+' || *cursor == '-')) {
    negative = *cursor == '-';
    if (!negative) number = cursor + 1;
    ++cursor;
  }

  uint64_t w = 0;
  int significant_digits = 0;
  int fraction_digits = 0;  // digits after the point that are in w or lead it
  bool digit_seen = false;
  bool too_long = false;
  const auto take_digit = [&](char c) {
    if (significant_digits < 19) {
      w = w * 10 + static_cast<uint64_t>(c - '0');
      ++significant_digits;
    } else {
      too_long = true;
    }
  };
  // Zeros before the first significant digit add nothing to w.
  const char* const integer_start = cursor;
  while (cursor != end && *cursor == '0') ++cursor;
  while (cursor != end && is_digit(*cursor)) take_digit(*cursor++);
  digit_seen = cursor != integer_start;
  if (cursor != end && *cursor == '.') {
    ++cursor;
    const char* const fraction_start = cursor;
    if (w == 0) {
      while (cursor != end && *cursor == '0') ++cursor;
      fraction_digits = static_cast<int>(cursor - fraction_start);
    }
    for (; cursor != end && is_digit(*cursor); ++cursor) {
      take_digit(*cursor);
      ++fraction_digits;
    }
    digit_seen = digit_seen || cursor != fraction_start;
  }
  if (!digit_seen) return std::nullopt;

  int exponent = 0;
  if (cursor != end && (*cursor == 'e' || *cursor == 'E')) {
    ++cursor;
    bool negative_exponent = false;
    if (cursor != end && (*cursor == '+' || *cursor == '-')) {
      negative_exponent = *cursor == '-';
      ++cursor;
    }
    if (cursor == end || !is_digit(*cursor)) return std::nullopt;
    for (; cursor != end && is_digit(*cursor); ++cursor) {
      // Beyond this every nonzero value has long since overflowed or
      // vanished, and the exact path settles which.
      if (exponent < 100000) exponent = exponent * 10 + (*cursor - '0');
    }
    if (negative_exponent) exponent = -exponent;
  }

  if (!too_long) {
    if (w == 0) return negative ? -0.0 : 0.0;
    if (!takes_scaled_path(path)) return convert_exactly(number, cursor);
    if (const auto value = scale_by_power_of_ten(w, exponent - fraction_digits)) {
      return negative ? -*value : *value;
    }
  }
  return convert_exactly(number, cursor);
}

double to_double(std::string_view text) {
  const std::optional<double> value = parse_double(text);
  if (!value) throw conversion_failure{};
  return *value;
}

}  // namespace kelvane::text
