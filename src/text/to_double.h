// The one conversion of a line's text to a value. It accepts exactly what a
// classic-locale std::istringstream >> double accepts and returns the same
// value: leading white space, an optional sign, digits with at most one point,
// an optional exponent, and anything after the number ignored.
#pragma once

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

}  // namespace kelvane::text
