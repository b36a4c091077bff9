#include "text/powers_of_ten.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "text/value_text.h"

namespace kelvane::text {
namespace {

// Formatted while static objects are initialised, which in this program
// happens before the tool's own files are initialised: the powers must hold
// their values before any code runs.
const std::string formatted_before_main = [] {
  char text[value_text_capacity];
  return std::string(text, format_value_text(1234.5678, text));
}();

TEST(powers_of_ten, hold_their_values_before_any_code_runs) {
  EXPECT_EQ(formatted_before_main, "1234.57");
}

// 10^k for k = 0 .. 27 is 5^k * 2^k with 5^k below 2^63: the table must hold
// it exactly. Every other power is held against the C library's strtold,
// which rounds 10^k correctly to long double's 64 (x87) or 113 bits: the
// leading 64 bits of that are the floor of 10^k's or one more, when the
// rounding went up.
TEST(powers_of_ten, each_is_ten_to_its_power_rounded_down_to_64_bits) {
  uint64_t five_to_k = 1;
  for (int k = 0; k <= 27; ++k, five_to_k *= 5) {
    const truncated_power power = power_of_ten(k);
    const int moved = std::countl_zero(five_to_k);
    EXPECT_EQ(power.significand, five_to_k << moved) << k;
    EXPECT_EQ(power.exponent, k - moved) << k;
  }
  for (int k = least_power_of_ten; k <= most_power_of_ten; ++k) {
    char text[16];
    std::snprintf(text, sizeof text, "1e%d", k);
    int exponent = 0;
    const long double fraction = std::frexp(std::strtold(text, nullptr), &exponent);
    const auto leading = static_cast<uint64_t>(std::ldexp(fraction, 64));
    const truncated_power power = power_of_ten(k);
    EXPECT_TRUE(power.significand >> 63) << k;
    EXPECT_EQ(power.exponent, exponent - 64) << k;
    EXPECT_TRUE(power.significand == leading || power.significand + 1 == leading)
        << k << ": " << power.significand << " against " << leading;
  }
}

}  // namespace
}  // namespace kelvane::text
