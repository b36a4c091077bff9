#include "text/value_text.h"

#include <fast_float/fast_float.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "text/powers_of_ten.h"

namespace kelvane::text {
namespace {

// The exact conversion: general format with precision 6 is "%g" to the byte,
// rounding the exact binary value. It is several times slower than scaling,
// so it serves only the values next to a rounding half, and infinities.
size_t format_exactly(double value, char* out) {
  const auto result =
      std::to_chars(out, out + value_text_capacity, value, std::chars_format::general, 6);
  return static_cast<size_t>(result.ptr - out);
}

void store_word(char* at, uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, &word, sizeof word);
  } else {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<char>(word >> (8 * i));
  }
}

// The six decimal digits of n < 10^6 as the values 0 to 9 in the six low
// bytes of a word, the first digit lowest. The eight digits of n are split
// into halves, quarters and single digits in lanes of the word at once: a
// multiplication and a shift divide every lane by 100, then by 10.
uint64_t six_digits(uint32_t n) {
  const uint64_t halves = uint64_t{n / 10000} | uint64_t{n % 10000} << 32;
  const uint64_t hundreds = ((halves * 5243) >> 19) & 0x0000007F0000007F;
  const uint64_t quarters = hundreds | (halves - hundreds * 100) << 16;
  const uint64_t tens = ((quarters * 103) >> 10) & 0x000F000F000F000F;
  const uint64_t digits = tens | (quarters - tens * 10) << 8;
  return digits >> 16;
}

constexpr uint64_t ascii_zeros = 0x303030303030;

// The text of 1 to 6 significant digits (six_digits' form, trailing zeros
// beyond count) with decimal exponent X as "%g" lays it out: fixed notation
// when -4 <= X < 6, else d.ddddde+XX. Writes whole words, up to 16 bytes.
size_t lay_out(bool negative, uint64_t digits, int count, int exponent, char* out) {
  char* at = out;
  *at = '-';
  at += negative;
  const uint64_t text = digits + ascii_zeros;
  if (exponent >= 0 && exponent < 6) {
    const int whole = exponent + 1;
    const uint64_t low = text & ((uint64_t{1} << (8 * whole)) - 1);
    store_word(at, low | uint64_t{'.'} << (8 * whole) | (text >> (8 * whole)) << (8 * whole + 8));
    return static_cast<size_t>(at - out) + static_cast<size_t>(count > whole ? count + 1 : whole);
  }
  if (exponent < 0 && exponent >= -4) {
    store_word(at, 0x303030303030'2e30);  // "0.000000"
    store_word(at + 1 - exponent, text);
    return static_cast<size_t>(at - out) + static_cast<size_t>(1 - exponent + count);
  }
  store_word(at, (text & 0xff) | uint64_t{'.'} << 8 | (text >> 8) << 16);
  at += count > 1 ? count + 1 : 1;
  const int magnitude = exponent < 0 ? -exponent : exponent;
  at[0] = 'e';
  at[1] = exponent < 0 ? '-' : '+';
  if (magnitude >= 100) {
    at[2] = static_cast<char>('0' + magnitude / 100);
    ++at;
  }
  at[2] = static_cast<char>('0' + magnitude / 10 % 10);
  at[3] = static_cast<char>('0' + magnitude % 10);
  return static_cast<size_t>(at + 4 - out);
}

// A half, and the distance from it within which a scaled value's rounding is
// left to the exact conversion, as fractions of 2^64: 2^-32, far beyond the
// scaled value's error of under 2^-39.
constexpr uint64_t half = uint64_t{1} << 63;
constexpr uint64_t doubt = uint64_t{1} << 32;

}  // namespace

// Six significant digits by scaling, in integer arithmetic: |v| = s * 2^b
// with s of 53 bits, times 10^p truncated to 64 bits, is the 117-bit product
// y = |v| * 10^(5 - X') for the decimal exponent X' of |v| or one less, so
// 10^5 <= y < 10^7. The truncation leaves y below the exact value by less
// than y * 2^-63, under 2^-39, so the rounding of y to an integer is the
// rounding of the exact value unless y lies within that of a half; every y
// within 2^-32 of one goes to the exact conversion, which also settles true
// ties as "%g" does.
size_t format_value_text(double value, char* out) {
  const auto bits = std::bit_cast<uint64_t>(value);
  const bool negative = (bits >> 63) != 0;
  const auto biased = static_cast<int>((bits >> 52) & 0x7ff);
  uint64_t significand = bits & ((uint64_t{1} << 52) - 1);
  if (biased == 0x7ff) return format_exactly(value, out);
  if (biased == 0 && significand == 0) {
    store_word(out, negative ? 0x302d : 0x30);  // "-0" or "0"
    return negative ? 2 : 1;
  }
  int binary;  // |v| = significand * 2^binary, with bit 52 the top one set
  if (biased != 0) {
    significand |= uint64_t{1} << 52;
    binary = biased - 1075;
  } else {
    const int shift = std::countl_zero(significand) - 11;
    significand <<= shift;
    binary = -1074 - shift;
  }
  int exponent = decimal_exponent_of_power_of_two(binary + 52);
  const truncated_power power = power_of_ten(5 - exponent);
  const fast_float::value128 product =
      fast_float::full_multiplication(significand, power.significand);
  // The product is 2^115 or more and below 2^117, y is 2^16 or more and below
  // 2^24: 92 to 100 of the product's bits are y's fraction.
  const int fraction_bits = -(binary + power.exponent);
  const auto whole = static_cast<uint32_t>(product.high >> (fraction_bits - 64));
  const uint64_t fraction =
      product.high << (128 - fraction_bits) | product.low >> (fraction_bits - 64);
  uint32_t rounded;
  if (whole < 1000000) {
    if (fraction - (half - doubt) <= 2 * doubt) return format_exactly(value, out);
    rounded = whole + (fraction > half ? 1 : 0);
  } else {
    // Seven digits: the six are those of y / 10, whose fraction is that of
    // the last digit and y's fraction together, tenths.
    ++exponent;
    const uint32_t last = whole % 10;
    if ((last == 5 && fraction <= doubt) || (last == 4 && fraction >= 0 - doubt)) {
      return format_exactly(value, out);
    }
    rounded = whole / 10 + (last >= 5 ? 1 : 0);
  }
  if (rounded == 1000000) {  // 999999.5 and up carry into a seventh digit
    rounded = 100000;
    ++exponent;
  }
  const uint64_t digits = six_digits(rounded);
  const int count = (71 - std::countl_zero(digits)) / 8;  // up to the last nonzero digit
  return lay_out(negative, digits, count, exponent, out);
}

size_t format_value_line(double value, char* out) {
  size_t length = format_value_text(value, out);
  // Lines end in CR LF on disk on every platform, so files compare byte for
  // byte wherever they were written.
  out[length++] = '\r';
  out[length++] = '\n';
  return length;
}

size_t format_value_line(double value, char* out, line_format format) {
  size_t length;
  if (format.form == number_form::six_digits) {
    length = format_value_text(value, out);
  } else {
    // Shortest round trip, fixed or exponent notation by which is shorter.
    length = static_cast<size_t>(std::to_chars(out, out + value_text_capacity, value).ptr - out);
  }
  return length + write_line_end(format.end, out + length);
}

}  // namespace kelvane::text
