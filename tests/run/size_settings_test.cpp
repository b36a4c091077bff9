/*
 * Checks parse_size_option against a table of arguments with known sizes, then against sscanf on
 * short random ones. Each argument starts from fresh settings, so one that is not read must leave
 * the defaults of 102 and 10 megabytes. The random test takes its expectation from
 * scan_reads_both, so the scan's own rules on blanks and signs decide what counts as read.
 */
#include "run/size_settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

namespace kelvane::run {
namespace {

// What the C scan makes of an argument, for numbers it can hold.
bool scan_reads_both(const std::string& argument, int& first, int& second) {
  // "-m5:" converts one number, so first is already 5 when this returns false: use the numbers
  // only on true. %d skips blanks before a number but ':' does not, so "-m5 :3" fails.
  return std::sscanf(argument.c_str(), "-m%d:%d", &first, &second) == 2;
}

TEST(parse_size_option, applies_both_numbers_or_neither) {
  const struct {
    const char* argument;
    int64_t file_size;
    int64_t block_size;
  } cases[] = {
      {"-m20:5", 20 * megabyte, 5 * megabyte},
      {"-m 7:\t2", 7 * megabyte, 2 * megabyte},
      {"-m+3:-1", 3 * megabyte, -1 * megabyte},
      {"-m10:10trailing", 10 * megabyte, 10 * megabyte},
      {"-m4096:2048", 4096 * megabyte, 2048 * megabyte},  // past 32-bit byte counts
      {"-m2147483647:0", 2147483647 * megabyte, 0},
      {"-m-2147483648:1", -2147483648LL * megabyte, megabyte},
      {"-m50", 102 * megabyte, 10 * megabyte},
      {"x-m", 102 * megabyte, 10 * megabyte},
      {"-m5 :3", 102 * megabyte, 10 * megabyte},
      {"-M5:3", 102 * megabyte, 10 * megabyte},
      {"-m5:", 102 * megabyte, 10 * megabyte},
      {"-m:5", 102 * megabyte, 10 * megabyte},
      {"-m2147483648:1", 102 * megabyte, 10 * megabyte},  // beyond int: not read
      {"-m1:99999999999999999999", 102 * megabyte, 10 * megabyte},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    size_settings settings;
    parse_size_option(c.argument, settings);
    EXPECT_EQ(settings.file_size, c.file_size);
    EXPECT_EQ(settings.block_size, c.block_size);
  }
}

TEST(parse_size_option, agrees_with_sscanf_on_random_arguments) {
  std::mt19937 random(8);
  const char alphabet[] = "-m0123456789: \t+x";
  for (int i = 0; i < 200000; ++i) {
    // Without the prefix on three in four, few arguments would get as far as the numbers.
    std::string argument = (random() % 4 != 0) ? "-m" : "";
    const size_t length = random() % 10;
    // The - 1 keeps the array's closing NUL out of the draw.
    for (size_t k = 0; k < length; ++k) argument += alphabet[random() % (sizeof alphabet - 1)];
    // Digit runs are kept short, so that every number the scan reads fits an int.
    size_t run = 0;
    bool too_long = false;
    for (char c : argument) {
      run = (c >= '0' && c <= '9') ? run + 1 : 0;
      too_long = too_long || run > 9;
    }
    if (too_long) continue;
    int first = 0;
    int second = 0;
    const bool both = scan_reads_both(argument, first, second);
    size_settings settings;
    parse_size_option(argument, settings);
    SCOPED_TRACE(argument);
    EXPECT_EQ(settings.file_size, both ? first * megabyte : 102 * megabyte);
    EXPECT_EQ(settings.block_size, both ? second * megabyte : 10 * megabyte);
    // EXPECT_EQ does not end the loop, so stop at the first argument that disagrees.
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace kelvane::run
