#include "text/value_text.h"

#include "text/powers_of_ten.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace kelvane::text {
namespace {

// The exact conversion: general format with precision 6 is "%g" to the byte,
// rounding the exact binary value. It is several times slower than the
// shortest form, so it serves only the cases that need it.
size_t format_exactly(double value, char* out) {
  const auto result =
      std::to_chars(out, out + value_text_capacity, value, std::chars_format::general, 6);
  return static_cast<size_t>(result.ptr - out);
}

// Lays out 1 to 6 significant digits (no trailing zeros) with decimal
// exponent X as "%g" does: fixed notation when -4 <= X < 6, else d.ddddde+XX.
size_t lay_out(bool negative, const char* digits, int count, int exponent, char* out) {
  char* at = out;
  if (negative) *at++ = '-';
  if (exponent >= -4 && exponent < 6) {
    if (exponent < 0) {
      *at++ = '0';
      *at++ = '.';
      for (int i = -1; i > exponent; --i) *at++ = '0';
      for (int i = 0; i < count; ++i) *at++ = digits[i];
    } else {
      for (int i = 0; i <= exponent; ++i) *at++ = i < count ? digits[i] : '0';
      if (count > exponent + 1) {
        *at++ = '.';
        for (int i = exponent + 1; i < count; ++i) *at++ = digits[i];
      }
    }
  } else {
    *at++ = digits[0];
    if (count > 1) {
      *at++ = '.';
      for (int i = 1; i < count; ++i) *at++ = digits[i];
    }
    *at++ = 'e';
    *at++ = exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude >= 100) *at++ = static_cast<char>('0' + magnitude / 100);
    *at++ = static_cast<char>('0' + magnitude / 10 % 10);
    *at++ = static_cast<char>('0' + magnitude % 10);
  }
  return static_cast<size_t>(at - out);
}

}  // namespace

// Six significant digits by scaling: y = |v| * 10^k in [10^5, 10^6), then
// N = y rounded to an integer. |v| converts to long double exactly (also when
// subnormal), and 10^k and the product each round once to a 64-bit
// significand, so y is within 2^-63 relative, about 1e-13 absolute, of the
// exact product. The rounding of y is then the rounding of the exact value
// unless y lies within that distance of a half; every y within 1e-7 of one
// goes to the exact conversion, which also settles true ties as "%g" does.
size_t format_value_text(double value, char* out, number_path path) {
  if (value == 0) return lay_out(std::signbit(value), "0", 1, 0, out);
  if (!std::isfinite(value) || !takes_scaled_path(path)) return format_exactly(value, out);
  const long double magnitude = std::fabs(static_cast<long double>(value));
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  const int binary_exponent = biased != 0 ? biased - 1023 : std::ilogb(value);
  // The decimal exponent of |v|, or one less, so that scaled is at least
  // 10^5 and below 10^7.
  int exponent = decimal_exponent_of_power_of_two(binary_exponent);
  long double scaled = magnitude * power_of_ten(5 - exponent);
  if (scaled >= 1000000.0L) {
    ++exponent;
    scaled = magnitude * power_of_ten(5 - exponent);
  }
  // scaled is positive, so truncation is its floor.
  const auto whole = static_cast<uint32_t>(scaled);
  const long double fraction = scaled - static_cast<long double>(whole);
  if (fraction > 0.5L - 1e-7L && fraction < 0.5L + 1e-7L) return format_exactly(value, out);
  uint32_t digits_value = whole + (fraction > 0.5L ? 1 : 0);
  if (digits_value == 1000000) {  // 999999.5 and up carry into a seventh digit
    digits_value = 100000;
    ++exponent;
  }
  char digits[6];
  for (int i = 5; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + digits_value % 10);
    digits_value /= 10;
  }
  int count = 6;
  while (count > 1 && digits[count - 1] == '0') --count;
  return lay_out(value < 0, digits, count, exponent, out);
}

size_t format_value_line(double value, char* out) {
  size_t length = format_value_text(value, out);
  // Lines end in CR LF on disk on every platform, so files compare byte for
  // byte wherever they were written.
  out[length++] = '\r';
  out[length++] = '\n';
  return length;
}

}  // namespace kelvane::text
