/*
 * Scans a number with a state machine whose state, counts and kept digits all live in members, so
 * a part may end between any two bytes and the next call resumes there. take moves the state on
 * and hands each run of digits to take_digits, which stores at most deciding_digits of them.
 * finish turns the state at the line's end into ended or failed, and value then works out the
 * leading digit's exponent and leaves the rounding to value_of_significant_digits.
 */
#include "text/number_scan.h"

#include <algorithm>
#include <cstring>

#include "text/classic_space.h"

namespace kelvane::text {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// As in to_double.cpp: no count of a line's digits comes near it, so the
// cap never changes a result.
constexpr int64_t exponent_cap = int64_t{1} << 62;

}  // namespace

void number_scan::take_digits(const char* from, const char* to, bool in_fraction) {
  if (from == to) return;
  digit_seen_ = true;
  if (!significant_seen_) {
    // Zeros before the first significant digit add nothing; after the point
    // they move it down.
    const char* const first = std::find_if(from, to, [](char c) { return c != '0'; });
    if (in_fraction) leading_zeros_ += first - from;
    from = first;
    if (from == to) return;
    significant_seen_ = true;
  }
  // Counts digits past the kept ones too, since each moves the leading digit's exponent up.
  if (!in_fraction) integer_digits_ += to - from;
  // Once kept_ reaches deciding_digits, keep is 0 and later digits are only searched for a nonzero
  // one.
  const auto keep = std::min(static_cast<size_t>(to - from), deciding_digits - kept_);
  std::memcpy(digits_ + kept_, from, keep);
  kept_ += keep;
  from += keep;
  if (!nonzero_beyond_)
    nonzero_beyond_ = std::find_if(from, to, [](char c) { return c != '0'; }) != to;
}

void number_scan::take(std::string_view part) {
  const char* at = part.data();
  const char* const end = at + part.size();
  // Runs of blanks and digits, which a long line is made of, are taken in
  // tight loops; every other byte moves the state on.
  const auto digits_from = [&] {
    const char* const run = at;
    while (at != end && is_digit(*at)) ++at;
    return run;
  };
  const auto took_sign = [&](bool& negative, state next) {
    if (*at != '+' && *at != '-') return false;
    negative = *at++ == '-';
    state_ = next;
    return true;
  };
  while (at != end) {
    switch (state_) {
      case state::blanks:
        while (at != end && is_classic_space(*at)) ++at;
        if (at == end) return;
        // This break leaves the switch, not the loop, so the loop tests for the part's end before
        // the next state reads a byte.
        if (took_sign(negative_, state::sign)) break;
        [[fallthrough]];
      case state::sign:
        if (is_digit(*at)) {
          // The digit is not consumed here; the integer state takes it with its run.
          state_ = state::integer;
        } else {
          state_ = *at++ == '.' ? state::fraction : state::failed;
        }
        break;
      case state::integer:
      case state::fraction: {
        const bool in_fraction = state_ == state::fraction;
        const char* const run = digits_from();
        take_digits(run, at, in_fraction);
        // The state stays as it is, so the next part carries on the same run.
        if (at == end) return;
        const char c = *at++;
        if (!in_fraction && c == '.') {
          state_ = state::fraction;
        } else if (!digit_seen_) {
          state_ = state::failed;  // a point without digits
        } else {
          state_ = c == 'e' || c == 'E' ? state::exponent_mark : state::ended;
        }
        break;
      }
      case state::exponent_mark:
        if (took_sign(negative_exponent_, state::exponent_sign)) break;
        [[fallthrough]];
      case state::exponent_sign:
        state_ = is_digit(*at) ? state::exponent_digits : state::failed;
        break;
      case state::exponent_digits:
        for (; at != end && is_digit(*at); ++at) {
          // Below exponent_cap / 10 the next step stays under the cap, so it cannot overflow; once
          // capped, the exponent stays there.
          exponent_ = exponent_ < exponent_cap / 10 ? exponent_ * 10 + (*at - '0') : exponent_cap;
        }
        if (at == end) return;
        state_ = state::ended;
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
      // A line ending in blanks, after a sign or after "1e" has no number.
      state_ = state::failed;
  }
  return value();
}

std::optional<double> number_scan::value() const {
  if (state_ != state::ended) return std::nullopt;
  if (!significant_seen_) return negative_ ? -0.0 : 0.0;
  const int64_t exponent = negative_exponent_ ? -exponent_ : exponent_;
  // "123.45e2" gives 2 + 3 - 1 = 4, and "0.00123" gives 0 - 2 - 1 = -3.
  const int64_t leading_exponent =
      integer_digits_ > 0 ? exponent + integer_digits_ - 1 : exponent - leading_zeros_ - 1;
  return value_of_significant_digits(negative_, {digits_, kept_}, nonzero_beyond_,
                                     leading_exponent);
}

}  // namespace kelvane::text
