// A line's number read in parts, as they come, for a line too long to be
// held whole: the same grammar and the same value as parse_double (to_double.h)
// gives the whole line, in fixed memory whatever the length. It keeps what
// decides the value: the first deciding_digits significant digits, whether a
// nonzero one follows them, their count and the exponent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "text/to_double.h"

namespace kelvane::text {

class number_scan {
 public:
  // Scans the next part of the line, as far as the number's text goes.
  void take(std::string_view part);
  // True once the number's text has ended inside what was taken, so that
  // the rest of the line cannot change the value; value() then tells it.
  bool settled() const { return state_ == state::ended || state_ == state::failed; }
  // Ends the line: its value, or none when it does not begin with a number.
  std::optional<double> finish();
  // The value once settled() (or finish()ed).
  std::optional<double> value() const;

 private:
  enum class state {
    blanks,           // before anything but white space
    sign,             // after the sign
    integer,          // in the digits before any point
    fraction,         // after the point
    exponent_mark,    // after 'e' or 'E'
    exponent_sign,    // after the exponent's sign
    exponent_digits,  // in the exponent's digits
    ended,            // after the number; the rest of the line is ignored
    failed,           // no number
  };

  // Takes the digits [from, to), all of them before the point or all after.
  void take_digits(const char* from, const char* to, bool in_fraction);

  state state_ = state::blanks;
  bool negative_ = false;
  bool digit_seen_ = false;
  bool significant_seen_ = false;  // a nonzero digit has been met
  int64_t integer_digits_ = 0;     // before the point, from the first nonzero one
  int64_t leading_zeros_ = 0;      // after the point, before any significant digit
  bool negative_exponent_ = false;
  int64_t exponent_ = 0;  // capped, as to_double caps it
  size_t kept_ = 0;
  bool nonzero_beyond_ = false;
  char digits_[deciding_digits];
};

}  // namespace kelvane::text
