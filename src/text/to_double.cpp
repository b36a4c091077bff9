#include "text/to_double.h"

#include <fast_float/fast_float.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "text/classic_space.h"
#include "text/digit_words.h"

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

// The exact conversion of a number with an exponent too large for that,
// whose digits and point are [digits, digits_end), after any sign and before
// the exponent, and whose first significant digit has the decimal exponent
// leading_exponent: its deciding digits are gathered, and a mark of any
// nonzero digit after them.
std::optional<double> convert_rescaled(bool negative, const char* digits, const char* digits_end,
                                       int64_t leading_exponent) {
  char kept[deciding_digits];
  size_t count = 0;
  bool nonzero_beyond = false;
  bool significant = false;  // a nonzero digit has been met
  for (const char* at = digits; at != digits_end; ++at) {
    if (*at == '.' || (!significant && *at == '0')) continue;
    significant = true;
    if (count < deciding_digits) {
      kept[count++] = *at;
    } else if (*at != '0') {
      nonzero_beyond = true;
      break;
    }
  }
  return value_of_significant_digits(negative, {kept, count}, nonzero_beyond, leading_exponent);
}

// What rounding a product came to: a value, an overflow (which the stream
// turns away), or doubt, which the exact conversions settle.
enum class rounding { done, overflow, in_doubt };

// w * 10^q rounded to double, with the sign, into value: the Eisel-Lemire
// step that fast_float takes after its own parse, a 128-bit product with a
// truncated power of five, which tells when the truncation could change the
// rounding. Otherwise, for every 64-bit w and every q, it is the correctly
// rounded value, or zero below the subnormals, or an overflow. It takes
// integer arithmetic only, so no precision setting of the x87 unit can
// touch it.

[[gnu::always_inline]] inline rounding multiply_by_power_of_ten(bool negative, uint64_t w,
                                                                int64_t q, double& value) {
  using format = fast_float::binary_format<double>;
  const fast_float::adjusted_mantissa rounded = fast_float::compute_float<format>(q, w);
  if (rounded.power2 < 0) return rounding::in_doubt;
  if (rounded.power2 == format::infinite_power()) return rounding::overflow;
  fast_float::to_float(negative, rounded, value);
  return rounding::done;
}

// Every text the grammar allows, one character at a time: leading blanks, an
// optional sign, digits with at most one point among them, then an exponent
// mark only once a digit has been seen, an optional sign and at least one
// digit (a mark without digits fails the number rather than being left as
// trailing text). Anything after that is ignored. Up to 19 significant digits
// are gathered on the way, which covers nearly every number met; longer ones
// take the exact path. Every count is 64-bit, so no length of digits or zeros
// can wrap one.
[[gnu::noinline]] std::optional<double> parse_in_general(std::string_view text) {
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
  if (!too_long) {
    // The value is w * 10^(exponent - fraction_digits).
    double value;
    const rounding outcome =
        multiply_by_power_of_ten(negative, w, exponent - fraction_digits, value);
    if (outcome == rounding::done) return value;
    if (outcome == rounding::overflow) return std::nullopt;
  }
  if (exponent > -plain_exponent_limit && exponent < plain_exponent_limit) {
    return convert_exactly(number, cursor);
  }
  const int64_t leading_exponent =
      integer_digits > 0 ? exponent + integer_digits - 1 : exponent - leading_zeros - 1;
  return convert_rescaled(negative, integer_start, digits_end, leading_exponent);
}

constexpr uint64_t integer_powers_of_ten[] = {1,      10,      100,      1000,     10000,
                                              100000, 1000000, 10000000, 100000000};

// The digits in whole words from cursor on, after fraction_digits of them and
// integer_digits before the point: added to w while all of them stay within
// 19 digits. cursor and fraction_digits move past them; false when there are
// too many.
template <typename Words>
[[gnu::always_inline]] inline bool take_fraction_words(const Words& words, const char*& cursor,
                                                       uint64_t& w, int64_t& fraction_digits,
                                                       int64_t integer_digits, char& next) {
  uint64_t word = words.at(cursor);
  int count = bytes_before_flag(non_digit_flags(word));
  while (count == 8) {
    if (integer_digits + fraction_digits + 8 > 19) return false;
    w = w * integer_powers_of_ten[8] + value_of_digits(word, 8);
    fraction_digits += 8;
    cursor += 8;
    word = words.at(cursor);
    count = bytes_before_flag(non_digit_flags(word));
  }
  if (count > 0) {
    if (integer_digits + fraction_digits + count > 19) return false;
    w = w * integer_powers_of_ten[count] + value_of_digits(word, count);
    fraction_digits += count;
    cursor += count;
  }
  next = static_cast<char>(word >> (8 * count));
  return true;
}

// The shapes met nearly always are read in words: after any blanks and a
// sign, one digit and a point as scientific notation writes them, or 1 to 7
// digits and an optional point; at most 19 digits in all, leading zeros
// included; an optional exponent of 1 to 4 digits. Any other text, and any
// value whose rounding the product leaves in doubt, goes to the general
// path, which reads every text.
template <typename Words>
std::optional<double> read_common_shapes(std::string_view text) {
  const char* cursor = text.data();
  const char* const end = cursor + text.size();
  while (cursor != end && static_cast<unsigned char>(*cursor) <= ' ' && is_classic_space(*cursor)) {
    ++cursor;
  }
  const Words words(text);
  uint64_t word = words.at(cursor);
  const auto sign = static_cast<char>(word);
  const bool negative = sign == '-';
  if (sign == '-' || sign == '+') {
    ++cursor;
    word = words.at(cursor);
  }

  uint64_t w;
  int64_t fraction_digits = 0;
  char next;  // the byte after the digits
  if (static_cast<char>(word >> 8) == '.' && is_digit(static_cast<char>(word))) {
    // With the point taken out, the word holds the first digit and the next
    // six; where all seven are digits, more may follow in whole words.
    const uint64_t joined = (word & 0xff) | ((word >> 8) & ~uint64_t{0xff});
    const int count = bytes_before_flag(non_digit_flags(joined));
    w = value_of_digits(joined, count);
    fraction_digits = count - 1;
    cursor += count + 1;
    next = static_cast<char>(joined >> (8 * count));
    if (count == 7 && !take_fraction_words(words, cursor, w, fraction_digits, 1, next)) {
      return parse_in_general(text);
    }
  } else {
    const int integer_digits = bytes_before_flag(non_digit_flags(word));
    if (integer_digits == 0 || integer_digits == 8) return parse_in_general(text);
    w = value_of_digits(word, integer_digits);
    cursor += integer_digits;
    next = static_cast<char>(word >> (8 * integer_digits));
    if (next == '.') {
      ++cursor;
      if (!take_fraction_words(words, cursor, w, fraction_digits, integer_digits, next)) {
        return parse_in_general(text);
      }
    }
  }

  int64_t exponent = 0;
  if (next == 'e' || next == 'E') {
    uint64_t marks = words.at(cursor + 1);
    const auto exponent_sign = static_cast<char>(marks);
    if (exponent_sign == '-' || exponent_sign == '+') marks >>= 8;
    const int count = bytes_before_flag(non_digit_flags(marks));
    if (count == 0 || count > 4) return parse_in_general(text);
    exponent = value_of_few_digits(marks, count);
    if (exponent_sign == '-') exponent = -exponent;
  }

  if (w == 0) return negative ? -0.0 : 0.0;
  double value;
  const rounding outcome = multiply_by_power_of_ten(negative, w, exponent - fraction_digits, value);
  if (outcome == rounding::done) return value;
  if (outcome == rounding::overflow) return std::nullopt;
  return parse_in_general(text);
}

}  // namespace

// Out of range or below it, the leading exponent settles the value alone;
// otherwise fast_float gets a text of this function's making, with a small
// exponent and at most 801 significant digits: the deciding digits, and a 1
// in place of the rest when any of them is nonzero, which rounds as they do.
std::optional<double> value_of_significant_digits(bool negative, std::string_view digits,
                                                  bool nonzero_beyond, int64_t leading_exponent) {
  if (leading_exponent > most_leading_exponent) return std::nullopt;
  if (leading_exponent < least_leading_exponent) return negative ? -0.0 : 0.0;
  char text[deciding_digits + 16];
  char* out = text;
  if (negative) *out++ = '-';
  *out++ = '0';
  *out++ = '.';
  std::memcpy(out, digits.data(), digits.size());
  out += digits.size();
  if (nonzero_beyond) *out++ = '1';
  out += std::snprintf(out, 8, "e%d", static_cast<int>(leading_exponent + 1));
  return convert_exactly(text, out);
}

std::optional<double> parse_double(std::string_view text) {
  if constexpr (!reads_digit_words) return parse_in_general(text);
  return text.size() >= 8 ? read_common_shapes<long_text_words>(text)
                          : read_common_shapes<short_text_words>(text);
}

double to_double(std::string_view text) {
  const std::optional<double> value = parse_double(text);
  if (!value) throw conversion_failure{};
  return *value;
}

}  // namespace kelvane::text
