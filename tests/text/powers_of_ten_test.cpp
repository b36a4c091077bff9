#include "text/powers_of_ten.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "text/number_path.h"
#include "text/value_text.h"

namespace kelvane::text {
namespace {

// Formatted on the scaled path while static objects are initialised, which
// in this program happens before the tool's own files are initialised: the
// powers must hold their values before any code runs. The path is named, so
// that this does not settle the process's own path before main.
const std::string formatted_before_main = [] {
  char text[value_text_capacity];
  return std::string(text, format_value_text(1234.5678, text, number_path::scaled));
}();

TEST(powers_of_ten, hold_their_values_before_any_code_runs) {
  EXPECT_EQ(formatted_before_main, "1234.57");
}

TEST(powers_of_ten, each_is_ten_to_its_power_rounded_to_64_bits) {
  if (!long_double_is_x87) GTEST_SKIP() << "long double is not x87's; the table serves x87 only";
  // The C library's strtold rounds correctly to x87's 64-bit significand.
  for (int k = least_power_of_ten; k <= most_power_of_ten; ++k) {
    char text[16];
    std::snprintf(text, sizeof text, "1e%d", k);
    EXPECT_EQ(power_of_ten(k), std::strtold(text, nullptr)) << k;
  }
}

}  // namespace
}  // namespace kelvane::text
