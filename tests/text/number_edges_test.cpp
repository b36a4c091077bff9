// Reading and writing where a hair decides: texts at and around the
// midpoints between doubles, subnormals and ties, against the stream; values
// whose six-digit rounding is a tie or next to one, at every decade edge,
// against snprintf. The suite runs again with the x87 unit at 53 bits and
// under valgrind (tests/CMakeLists.txt), so no result may hang on that unit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/reference.h"
#include "text/to_double.h"
#include "text/value_text.h"

namespace kelvane::text {
namespace {

using testing::reference_to_double;
using testing::reference_value_line;
using testing::same_bits;

// KELVANE_NUMBER_CASES sets how many values each test starts from, so that
// runs under an emulator or valgrind can take fewer.
int case_count() {
  const char* setting = std::getenv("KELVANE_NUMBER_CASES");
  return setting != nullptr ? std::atoi(setting) : 40'000;
}

// Positive finite doubles: a quarter subnormal, a quarter where the gaps
// between neighbours are short decimals (2^-23 to 2^17), the rest of any
// exponent.
double random_double(std::mt19937_64& random) {
  constexpr uint64_t fraction_mask = (uint64_t{1} << 52) - 1;
  uint64_t bits = random() >> 1;
  switch (random() % 4) {
    case 0:
      bits &= fraction_mask;
      break;
    case 1:
      bits = (bits & fraction_mask) | ((1023 + 30 + random() % 40) << 52);
      break;
    default:
      if ((bits >> 52) == 0x7ff) bits &= ~(uint64_t{1} << 62);
  }
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The exact point halfway from a positive double to the next one up, as a
// long double, which holds it exactly where long double is wider than double.
long double midpoint_above(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const auto biased = static_cast<int>(bits >> 52);
  uint64_t significand = bits & ((uint64_t{1} << 52) - 1);
  if (biased != 0) significand |= uint64_t{1} << 52;
  const int exponent = (biased != 0 ? biased : 1) - 1075;
  return std::ldexp(static_cast<long double>(2 * significand + 1), exponent - 1);
}

// d.ddd...e+XX with the mantissa's trailing zeros and a bare point dropped.
std::string without_trailing_zeros(std::string text) {
  const size_t mark = text.find('e');
  size_t last = mark - 1;
  while (text[last] == '0') --last;
  if (text[last] == '.') --last;
  return text.erase(last + 1, mark - last - 1);
}

// Texts at and around midpoints, where a conversion off by a hair rounds the
// other way: the midpoint cut to 17 to 40 significant digits, which leaves
// it just below or above, and, where 40 digits hold it all, the exact tie,
// which must round to the even neighbour. Shortened forms go where at most
// 19 digits let the quick product try them.
std::vector<std::string> texts_near_midpoints(std::mt19937_64& random, int count) {
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) {
    const long double midpoint = midpoint_above(random_double(random));
    const char* sign = random() % 2 ? "-" : "";
    for (const int digits : {17, 18, 19, 20, 25, 40}) {
      char text[80];
      std::snprintf(text, sizeof text, "%s%.*Le", sign, digits - 1, midpoint);
      texts.emplace_back(text);
      texts.push_back(without_trailing_zeros(text));
    }
  }
  return texts;
}

// Short decimals of every magnitude, as people write them: "5.6e0",
// "0.000123", "4.9e-324".
std::vector<std::string> short_texts(std::mt19937_64& random, int count) {
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) {
    const auto digits = static_cast<int>(1 + random() % 19);
    std::string mantissa = std::to_string(1 + random() % 9);
    for (int d = 1; d < digits; ++d) mantissa += static_cast<char>('0' + random() % 10);
    const auto exponent = static_cast<int>(random() % 680) - 350;
    texts.push_back(mantissa.substr(0, 1) + "." + mantissa.substr(1) + "e" +
                    std::to_string(exponent));
    const auto point = static_cast<size_t>(random() % (mantissa.size() + 1));
    texts.push_back("0.000" + mantissa.substr(0, point) + "." + mantissa.substr(point));
  }
  return texts;
}

void expect_read_like_the_stream(const std::string& text) {
  const std::optional<double> expected = reference_to_double(text);
  const std::optional<double> actual = parse_double(text);
  ASSERT_EQ(actual.has_value(), expected.has_value()) << "[" << text << "]";
  if (expected) {
    ASSERT_TRUE(same_bits(*actual, *expected))
        << "[" << text << "] gives " << std::hexfloat << *actual << ", the stream " << *expected;
  }
}

TEST(number_edges, reads_midpoints_subnormals_and_ties_as_the_stream_does) {
  std::mt19937_64 random(29);
  for (const std::string& text : texts_near_midpoints(random, case_count())) {
    expect_read_like_the_stream(text);
  }
  for (const std::string& text : short_texts(random, case_count())) {
    expect_read_like_the_stream(text);
  }
  for (const char* text : {"5.6e0", "9007199254740993", "4.9406564584124654e-324",
                           "2.4703282292062328e-324", "2.2250738585072011e-308",
                           "1.7976931348623158e308", "0.1", "1e23", "8.98846567431158e307"}) {
    expect_read_like_the_stream(text);
  }
}

// Doubles whose six-digit rounding is a tie: 7 significant digits ending in
// 5, held exactly, as N / 2^s with N odd (s fraction digits) or as
// (10n + 5) * 10^p.
double six_digit_tie(std::mt19937_64& random) {
  if (random() % 2) {
    const auto s = static_cast<int>(1 + random() % 6);
    const double least = std::pow(10.0, 6 - s) * std::ldexp(1.0, s);
    const auto odd =
        static_cast<uint64_t>(least + static_cast<double>(random() % uint64_t(least * 9)));
    return std::ldexp(static_cast<double>(odd | 1), -s);
  }
  const auto n = static_cast<double>(100000 + random() % 900000);
  return (10 * n + 5) * std::pow(10.0, static_cast<int>(random() % 9));
}

void expect_written_like_snprintf(double value) {
  char text[value_text_capacity];
  const size_t length = format_value_line(value, text);
  ASSERT_EQ(std::string(text, length), reference_value_line(value)) << std::hexfloat << value;
}

TEST(number_edges, writes_ties_subnormals_and_decade_edges_as_snprintf_does) {
  std::mt19937_64 random(31);
  std::vector<double> values;
  for (int i = 0; i < case_count(); ++i) {
    values.push_back(random_double(random));
    values.push_back(six_digit_tie(random));
  }
  for (int exponent = -323; exponent <= 308; ++exponent) {
    values.push_back(std::pow(10.0, exponent));
    values.push_back(9.999995 * std::pow(10.0, exponent));
  }
  for (const double center : values) {
    for (const double value :
         {center, std::nextafter(center, 0.0), std::nextafter(center, INFINITY)}) {
      if (!std::isfinite(value)) continue;
      expect_written_like_snprintf(value);
      expect_written_like_snprintf(-value);
    }
  }
}

}  // namespace
}  // namespace kelvane::text
