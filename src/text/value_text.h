// The one text form of a value in every file of numbers: "%g", that is
// 6 significant digits, fixed or exponent notation by the value's exponent,
// trailing zeros dropped, exponents of at least two digits.
#pragma once

#include <cstddef>

namespace kelvane::text {

// Room for the longest text, "-1.79769e+308" (13 characters), and the line
// end, and for the whole eight-byte words that the formatter stores, which
// reach up to 16 bytes past the start. Every out below has this much.
inline constexpr size_t value_text_capacity = 32;

// floor(binary_exponent * log10 2) for every binary exponent of a double,
// -1074 to 1023: where the formatter starts looking for the decimal exponent.
constexpr int decimal_exponent_of_power_of_two(int binary_exponent) {
  return (binary_exponent * 78913) >> 18;
}

// Writes the value's text (no line end) to out and returns its length.
size_t format_value_text(double value, char* out);

// Writes the value's text followed by CR LF and returns the length.
size_t format_value_line(double value, char* out);

}  // namespace kelvane::text
