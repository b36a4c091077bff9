// The text forms of a value in the files of numbers the tool writes. The
// default is "%g", that is 6 significant digits, fixed or exponent notation
// by the value's exponent, trailing zeros dropped, exponents of at least two
// digits; the other is the shortest text that reads back to the same double.
// Lines end in CR LF by default, or in LF alone.
#pragma once

#include <cstddef>

namespace kelvane::text {

// Room for the longest text, "-2.2250738585072014e-308" (24 characters in
// the shortest form, 13 in the six-digit one), and the line end, and for the
// whole eight-byte words that the six-digit formatter stores, which reach up
// to 16 bytes past the start. Every out below has this much.
inline constexpr size_t value_text_capacity = 32;

enum class number_form {
  six_digits,  // "%g"
  shortest,    // std::to_chars: 1234567.89, 0.1, -0, 5e-324
};

enum class line_end { crlf, lf };

struct line_format {
  number_form form = number_form::six_digits;
  line_end end = line_end::crlf;
};

// floor(binary_exponent * log10 2) for every binary exponent of a double,
// -1074 to 1023: where the formatter starts looking for the decimal exponent.
constexpr int decimal_exponent_of_power_of_two(int binary_exponent) {
  return (binary_exponent * 78913) >> 18;
}

// Writes the value's text (no line end) to out and returns its length.
size_t format_value_text(double value, char* out);

// The longest line a value can have in the format: "-1.79769e+308" or
// "-2.2250738585072014e-308" and the line end.
constexpr size_t longest_line(line_format format) {
  return (format.form == number_form::six_digits ? size_t{13} : size_t{24}) +
         (format.end == line_end::crlf ? size_t{2} : size_t{1});
}

// Writes the value's text followed by CR LF and returns the length.
size_t format_value_line(double value, char* out);

// Writes the value's text in the form followed by the line end, and
// returns the length.
size_t format_value_line(double value, char* out, line_format format);

// Writes the line end and returns its length.
inline size_t write_line_end(line_end end, char* out) {
  if (end == line_end::lf) {
    out[0] = '\n';
    return 1;
  }
  out[0] = '\r';
  out[1] = '\n';
  return 2;
}

}  // namespace kelvane::text
