// The one conversion of a line's text to a value. It accepts exactly what a
// classic-locale std::istringstream >> double accepts and returns the same
// value: leading white space, an optional sign, digits with at most one point,
// an optional exponent, and anything after the number ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvane::text {

// Thrown by to_double for a line that does not begin with a number.
struct conversion_failure {};

// The value the text begins with, or none when it does not begin with one.
// The sort's hot path uses this form, since an exception per bad line would
// make a file of junk slow to report. It takes integer arithmetic only, so
// it gives the same bits on every machine, whatever the x87 unit is set to.
std::optional<double> parse_double(std::string_view text);

// The same conversion, throwing conversion_failure instead of returning none.
double to_double(std::string_view text);

// Significant digits that can decide a rounding: the exact decimal value of
// a midpoint between two doubles has at most 767. Past this many, only
// whether some later digit is nonzero matters.
inline constexpr size_t deciding_digits = 800;

// The value of a number whose significant digits, from its first nonzero
// one, begin with digits (at most deciding_digits of them), followed by a
// nonzero digit somewhere when nonzero_beyond, and whose first digit has the
// decimal exponent leading_exponent: the value its whole text has, none when
// that is out of range. For a number read in parts (number_scan.h), which
// keeps no more of it than this.
std::optional<double> value_of_significant_digits(bool negative, std::string_view digits,
                                                  bool nonzero_beyond, int64_t leading_exponent);

}  // namespace kelvane::text
