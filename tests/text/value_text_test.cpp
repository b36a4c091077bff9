#include "text/value_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/reference.h"
#include "text/powers_of_ten.h"
#include "text/to_double.h"

namespace kelvane::text {
namespace {

std::string line_of(double value) {
  char out[value_text_capacity];
  return std::string(out, format_value_line(value, out));
}

TEST(value_text, writes_the_documented_forms) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{0.0, "0"},
               {-0.0, "-0"},
               {42, "42"},
               {1.0 / 3, "0.333333"},
               {123456, "123456"},
               {1234567, "1.23457e+06"},
               {0.0001, "0.0001"},
               {0.00001, "1e-05"},
               {999999.5, "1e+06"},
               {1e100, "1e+100"},
               {5.486124068793688e303, "5.48612e+303"},
               {-std::numeric_limits<double>::max(), "-1.79769e+308"},
               {4.9e-324, "4.94066e-324"}};
  for (const auto& c : cases) {
    EXPECT_EQ(line_of(c.value), std::string(c.text) + "\r\n");
    EXPECT_EQ(line_of(c.value), testing::reference_value_line(c.value));
  }
}

// The formatter starts from the decimal exponent (e * 78913) >> 18 for a
// value of binary exponent e. That is floor(e * log10 2), the largest k with
// 10^k <= 2^e, for every e a double has, subnormals' included: told here by
// counting the decimal digits of 2^m exactly (floor(m log10 2) is that count
// less one, and floor(-m log10 2) is minus the count, since m log10 2 is never
// whole for m >= 1). So the first scaling of a value never lands below 10^5,
// which the least value of each binary exponent shows with the power of ten
// that the formatter takes (exact in long double, as is the product).
TEST(value_text, the_first_decimal_exponent_is_exact_for_every_binary_exponent) {
  std::vector<int> decimal{1};  // the digits of 2^m, lowest first
  for (int m = 0; m <= 1074; ++m) {
    const int digits = static_cast<int>(decimal.size());
    if (m <= 1023) {
      EXPECT_EQ(decimal_exponent_of_power_of_two(m), digits - 1) << "e = " << m;
    }
    if (m >= 1) {
      EXPECT_EQ(decimal_exponent_of_power_of_two(-m), -digits) << "e = " << -m;
    }
    int carry = 0;
    for (int& digit : decimal) {
      digit = digit * 2 + carry;
      carry = digit / 10;
      digit %= 10;
    }
    if (carry != 0) decimal.push_back(carry);
  }
  for (int e = -1074; e <= 1023; ++e) {
    const truncated_power power = power_of_ten(5 - decimal_exponent_of_power_of_two(e));
    const long double scaled =
        std::ldexp(static_cast<long double>(power.significand), e + power.exponent);
    EXPECT_GE(scaled, 100000.0L) << "e = " << e;
  }
}

// The default run checks two million patterns; KELVANE_FORMAT_PATTERNS asks
// for more (the opt-in large run checks 100 million).
int64_t pattern_count() {
  const char* setting = std::getenv("KELVANE_FORMAT_PATTERNS");
  return setting != nullptr ? std::atoll(setting) : 2'000'000;
}

TEST(value_text, equals_snprintf_on_random_bit_patterns) {
  std::mt19937_64 random(7);
  const int64_t count = pattern_count();
  for (int64_t i = 0; i < count; ++i) {
    // Half raw bit patterns (every exponent alike), half values near the
    // rounding boundaries of six digits.
    double value;
    if (i % 2 == 0) {
      const uint64_t bits = random();
      std::memcpy(&value, &bits, sizeof value);
      if (std::isnan(value)) continue;
    } else {
      const double base = static_cast<double>(random() % 2000000) * 0.5;
      value = base * std::pow(10.0, static_cast<int>(random() % 40) - 20);
    }
    ASSERT_EQ(line_of(value), testing::reference_value_line(value)) << value;
  }
}

// Where six digits are decided by a hair: decimals of seven digits ending in
// 5 (exact ties only where the double is exact), their neighbours one ulp
// either way, decade edges where the exponent changes, and subnormals, which
// have few bits to decide with.
TEST(value_text, equals_snprintf_next_to_ties_decades_and_subnormals) {
  std::mt19937_64 random(13);
  std::vector<double> values;
  for (int i = 0; i < 300'000; ++i) {
    char text[48];
    std::snprintf(text, sizeof text, "%06llu5e%d",
                  static_cast<unsigned long long>(100000 + random() % 900000),
                  static_cast<int>(random() % 640) - 330);
    values.push_back(std::strtod(text, nullptr));
  }
  for (int exponent = -324; exponent <= 308; ++exponent) {
    for (const char* mantissa : {"1", "9.999995", "9.9999949999", "9.99999500001", "1.000005"}) {
      values.push_back(
          std::strtod((std::string(mantissa) + "e" + std::to_string(exponent)).c_str(), nullptr));
    }
  }
  for (int i = 0; i < 100'000; ++i) {
    const uint64_t bits = random() & ((uint64_t{1} << 52) - 1);  // subnormal
    double value;
    std::memcpy(&value, &bits, sizeof value);
    values.push_back(value);
  }
  values.push_back(std::numeric_limits<double>::denorm_min());
  values.push_back(std::numeric_limits<double>::min());
  values.push_back(std::numeric_limits<double>::max());
  for (const double center : values) {
    for (const double value :
         {center, std::nextafter(center, -INFINITY), std::nextafter(center, INFINITY)}) {
      for (const double signed_value : {value, -value}) {
        ASSERT_EQ(line_of(signed_value), testing::reference_value_line(signed_value))
            << std::hexfloat << signed_value;
      }
    }
  }
}

TEST(value_text, a_written_text_reads_back_to_the_same_text) {
  std::mt19937_64 random(11);
  for (int i = 0; i < 200'000; ++i) {
    const uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    char text[value_text_capacity];
    const size_t length = format_value_text(value, text);
    const std::string once(text, length);
    const std::optional<double> back = parse_double(once);
    // A value that rounds up past the largest finite number ("1.79769e+308"
    // is below it) still reads back.
    ASSERT_TRUE(back.has_value()) << once;
    ASSERT_EQ(line_of(*back), line_of(value)) << once;
  }
}

}  // namespace
}  // namespace kelvane::text
