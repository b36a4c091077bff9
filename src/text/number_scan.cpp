#include "text/number_scan.h"

#include "text/classic_space.h"

namespace kelvane::text {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// As in to_double.cpp: no count of a line's digits comes near it, so the
// cap never changes a result.
constexpr int64_t exponent_cap = int64_t{1} << 62;

}  // namespace

void number_scan::take_digit(char digit, bool in_fraction) {
  digit_seen_ = true;
  if (!significant_seen_ && digit == '0') {
    // Zeros before the first significant digit add nothing; after the point
    // they move it down.
    if (in_fraction) ++leading_zeros_;
    return;
  }
  significant_seen_ = true;
  if (!in_fraction) ++integer_digits_;
  if (kept_ < deciding_digits) {
    digits_[kept_++] = digit;
  } else if (digit != '0') {
    nonzero_beyond_ = true;
  }
}

void number_scan::take(std::string_view part) {
  for (const char c : part) {
    switch (state_) {
      case state::blanks:
        if (is_classic_space(c)) break;
        if (c == '+' || c == '-') {
          negative_ = c == '-';
          state_ = state::sign;
          break;
        }
        [[fallthrough]];
      case state::sign:
        if (is_digit(c)) {
          take_digit(c, false);
          state_ = state::integer;
        } else {
          state_ = c == '.' ? state::fraction : state::failed;
        }
        break;
      case state::integer:
        if (is_digit(c)) {
          take_digit(c, false);
        } else if (c == '.') {
          state_ = state::fraction;
        } else {
          state_ = c == 'e' || c == 'E' ? state::exponent_mark : state::ended;
        }
        break;
      case state::fraction:
        if (is_digit(c)) {
          take_digit(c, true);
        } else if (!digit_seen_) {
          state_ = state::failed;
        } else {
          state_ = c == 'e' || c == 'E' ? state::exponent_mark : state::ended;
        }
        break;
      case state::exponent_mark:
        if (c == '+' || c == '-') {
          negative_exponent_ = c == '-';
          state_ = state::exponent_sign;
          break;
        }
        [[fallthrough]];
      case state::exponent_sign:
        state_ = is_digit(c) ? state::exponent_digits : state::failed;
        if (state_ == state::failed) break;
        [[fallthrough]];
      case state::exponent_digits:
        if (!is_digit(c)) {
          state_ = state::ended;
          break;
        }
        exponent_ = exponent_ < exponent_cap / 10 ? exponent_ * 10 + (c - '0') : exponent_cap;
        break;
      case state::ended:
      case state::failed:
        return;
    }
  }
}

std::optional<double> number_scan::finish() {
  switch (state_) {
    case state::integer:
    case state::exponent_digits:
      state_ = state::ended;
      break;
    case state::fraction:
      state_ = digit_seen_ ? state::ended : state::failed;
      break;
    case state::ended:
    case state::failed:
      break;
    default:
      state_ = state::failed;
  }
  return value();
}

std::optional<double> number_scan::value() const {
  if (state_ != state::ended) return std::nullopt;
  if (!significant_seen_) return negative_ ? -0.0 : 0.0;
  const int64_t exponent = negative_exponent_ ? -exponent_ : exponent_;
  const int64_t leading_exponent = integer_digits_ > 0 ? exponent + integer_digits_ - 1
                                                       : exponent - leading_zeros_ - 1;
  return value_of_significant_digits(negative_, {digits_, kept_}, nonzero_beyond_,
                                     leading_exponent);
}

}  // namespace kelvane::text
