#include "text/to_double.h"

#include <fast_float/fast_float.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "text/classic_space.h"
#include "text/powers_of_ten.h"

namespace kelvane::text {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An exponent stops growing here. Every count of digits in a line is far
// smaller (a line must fit in memory), so the sum of an exponent and a count
// can neither overflow nor land in range when the true value is not: the cap
// never changes a result.
constexpr int64_t exponent_cap = int64_t{1} << 62;

// The exact conversion of a number already checked against the stream's
// grammar, sign included, whose exponent fast_float can take as it stands.
// fast_float rounds correctly, as the stream's strtod does, and like it gives
// infinity on overflow (a failure for the stream) and a signed zero or
// subnormal below the normal range.
std::optional<double> convert_exactly(const char* number, const char* end) {
  double value = 0;
  const fast_float::from_chars_result result = fast_float::from_chars(number, end, value);
  if (result.ec != std::errc() || result.ptr != end || std::isinf(value)) return std::nullopt;
  return value;
}

// Exponents below this in size reach fast_float as they stand, far below the
// 2^28 at which it stops an exponent from growing. Larger ones are rescaled
// first (convert_rescaled).
constexpr int64_t plain_exponent_limit = 100000;

// Beyond these decimal exponents of the leading digit every value is out of
// range (10^309 is more than the largest double) or rounds to zero (10^-325 is
// less than half the least subnormal).
constexpr int64_t most_leading_exponent = 308;
constexpr int64_t least_leading_exponent = -325;

// Significant digits that can decide a rounding: the exact decimal value of
// a midpoint between two doubles has at most 767. Past this many, only
// whether some later digit is nonzero matters.
constexpr size_t deciding_digits = 800;

// The exact conversion of a number with an exponent too large for that,
// whose digits and point are [digits, digits_end), after any sign and before
// the exponent, and whose first significant digit has the decimal exponent
// leading_exponent. Out of range or below it, that exponent settles the
// value alone; otherwise fast_float gets a text of this function's making,
// with a small exponent and at most 801 significant digits: the deciding
// digits, and a 1 in place of the rest when any of them is nonzero, which
// rounds as they do.
std::optional<double> convert_rescaled(bool negative, const char* digits, const char* digits_end,
                                       int64_t leading_exponent) {
  if (leading_exponent > most_leading_exponent) return std::nullopt;
  if (leading_exponent < least_leading_exponent) return negative ? -0.0 : 0.0;
  char text[deciding_digits + 16];
  char* out = text;
  if (negative) *out++ = '-';
  *out++ = '0';
  *out++ = '.';
  size_t kept = 0;
  bool significant = false;  // a nonzero digit has been met
  for (const char* at = digits; at != digits_end; ++at) {
    if (*at == '.' || (!significant && *at == '0')) continue;
    significant = true;
    if (kept < deciding_digits) {
      *out++ = *at;
      ++kept;
    } else if (*at != '0') {
      *out++ = '1';
      break;
    }
  }
  out += std::snprintf(out, 8, "e%d", static_cast<int>(leading_exponent + 1));
  return convert_exactly(text, out);
}

// w * 10^q rounded to double, or none when that cannot be had safely this
// way. 10^q and the product each round once to a 64-bit significand, so the
// long double result is within 2 of its last units of the exact product.
// Rounding it to 53 bits is then exact unless its 11 extra bits lie within
// that distance of the midpoint between two doubles (binary 10000000000).
// Results that would round into the subnormal range, or to infinity, are
// left to the exact path, which makes the same call for the infinite ones.
std::optional<double> scale_by_power_of_ten(uint64_t w, int64_t q) {
  if (q < least_power_of_ten || q > most_power_of_ten) return std::nullopt;
  const long double product = static_cast<long double>(w) * power_of_ten(static_cast<int>(q));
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
// covers nearly every number met; longer ones take the exact path. Every
// count is 64-bit, so no length of digits or zeros can wrap one.
std::optional<double> parse_double(std::string_view text, number_path path) {
  const char* cursor = text.data();
  const char* const end = cursor + text.size();
  // LF never reaches here inside a line, but the stream would skip it too.
  while (cursor != end && is_classic_space(*cursor)) ++cursor;

  const char* number = cursor;  // from_chars takes a minus but not a plus
  bool negative = false;
  if (cursor != end && (*cursor == '+' || *cursor == '-')) {
    negative = *cursor == '-';
    if (!negative) number = cursor + 1;
    ++cursor;
  }

  uint64_t w = 0;
  int significant_digits = 0;  // in w, at most 19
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
  const char* const first_significant = cursor;
  while (cursor != end && is_digit(*cursor)) take_digit(*cursor++);
  const int64_t integer_digits = cursor - first_significant;  // from the first nonzero one
  bool digit_seen = cursor != integer_start;
  int64_t fraction_digits = 0;  // every digit after the point
  int64_t leading_zeros = 0;    // after the point and before any significant digit
  if (cursor != end && *cursor == '.') {
    ++cursor;
    const char* const fraction_start = cursor;
    if (integer_digits == 0) {
      while (cursor != end && *cursor == '0') ++cursor;
      leading_zeros = cursor - fraction_start;
    }
    while (cursor != end && is_digit(*cursor)) take_digit(*cursor++);
    fraction_digits = cursor - fraction_start;
    digit_seen = digit_seen || cursor != fraction_start;
  }
  if (!digit_seen) return std::nullopt;
  const char* const digits_end = cursor;

  int64_t exponent = 0;
  if (cursor != end && (*cursor == 'e' || *cursor == 'E')) {
    ++cursor;
    bool negative_exponent = false;
    if (cursor != end && (*cursor == '+' || *cursor == '-')) {
      negative_exponent = *cursor == '-';
      ++cursor;
    }
    if (cursor == end || !is_digit(*cursor)) return std::nullopt;
    for (; cursor != end && is_digit(*cursor); ++cursor) {
      const int64_t digit = *cursor - '0';
      exponent = exponent < exponent_cap / 10 ? exponent * 10 + digit : exponent_cap;
    }
    if (negative_exponent) exponent = -exponent;
  }

  if (w == 0) return negative ? -0.0 : 0.0;
  if (!too_long && takes_scaled_path(path)) {
    // The value is w * 10^(exponent - fraction_digits).
    if (const auto value = scale_by_power_of_ten(w, exponent - fraction_digits)) {
      return negative ? -*value : *value;
    }
  }
  if (exponent > -plain_exponent_limit && exponent < plain_exponent_limit) {
    return convert_exactly(number, cursor);
  }
  const int64_t leading_exponent =
      integer_digits > 0 ? exponent + integer_digits - 1 : exponent - leading_zeros - 1;
  return convert_rescaled(negative, integer_start, digits_end, leading_exponent);
}

double to_double(std::string_view text) {
  const std::optional<double> value = parse_double(text);
  if (!value) throw conversion_failure{};
  return *value;
}

}  // namespace kelvane::text
