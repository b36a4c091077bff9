#include "text/to_double.h"

#include "text/number_scan.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/reference.h"
#include "support/run_binary.h"

namespace kelvane::text {
namespace {

using testing::reference_to_double;
using testing::same_bits;

// The outcome of both conversions must agree: both reject, or both accept
// with the same bits.
void expect_like_stream(const std::string& text) {
  const std::optional<double> expected = reference_to_double(text);
  const std::optional<double> actual = parse_double(text);
  ASSERT_EQ(expected.has_value(), actual.has_value()) << "text: [" << text << "]";
  if (expected) {
    EXPECT_TRUE(same_bits(*expected, *actual))
        << "text: [" << text << "] stream " << *expected << " ours " << *actual;
  }
}

// What number_scan makes of the text taken in parts of random sizes, up to
// most bytes each: the value the whole line has once it has ended.
std::optional<double> scanned_in_parts(std::string_view text, std::mt19937_64& random,
                                       size_t most = 8) {
  number_scan scan;
  for (size_t at = 0; at < text.size();) {
    const size_t size = std::min(text.size() - at, 1 + static_cast<size_t>(random() % most));
    scan.take(text.substr(at, size));
    at += size;
  }
  return scan.finish();
}

// The scan and the whole-line conversion agree: both reject, or both accept
// with the same bits.
void expect_scanned_like_parsed(std::string_view text, std::mt19937_64& random, size_t most = 8) {
  const std::optional<double> whole = parse_double(text);
  const std::optional<double> scanned = scanned_in_parts(text, random, most);
  ASSERT_EQ(whole.has_value(), scanned.has_value()) << "text: [" << text << "]";
  if (whole) {
    EXPECT_TRUE(same_bits(*whole, *scanned)) << "text: [" << text << "]";
  }
}

struct accepted_case {
  const char* text;
  double value;
};

TEST(to_double, accepts_numbers_with_leading_blanks_and_trailing_text) {
  const accepted_case cases[] = {
      {"42", 42},
      {" \t 3.5", 3.5},
      {"3.5abc", 3.5},
      {"3.5 7", 3.5},
      {"1.5.3", 1.5},
      {"1,5", 1},
      {"0x1A", 0},
      {"+.5", 0.5},
      {"-.5", -0.5},
      {"5.", 5},
      {"1e5", 100000},
      {"1E+05", 100000},
      {"1e-2", 0.01},
      {"007", 7},
      {"1e5.5", 100000},
      {"2e3e4", 2000},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"\v\f\r12", 12},
      {"12\r", 12},
      {"0e999999999999999999", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(to_double(c.text), c.value);
    expect_like_stream(c.text);
  }
}

TEST(to_double, reads_signed_zero_and_values_below_the_normal_range) {
  EXPECT_TRUE(std::signbit(to_double("-0")));
  EXPECT_FALSE(std::signbit(to_double("0")));
  EXPECT_EQ(to_double("1e-310"), 1e-310);  // subnormal
  EXPECT_EQ(to_double("4.9e-324"), 4.9e-324);
  EXPECT_TRUE(same_bits(to_double("1e-400"), 0.0));
  EXPECT_TRUE(same_bits(to_double("-1e-400"), -0.0));
  EXPECT_TRUE(same_bits(to_double("2.4703282292062327e-324"), 0.0));  // just below half the least
  for (const char* text :
       {"1e-310", "-1e-400", "1e-99999999999999999999", "2.4703282292062328e-324"}) {
    expect_like_stream(text);
  }
}

TEST(to_double, rejects_what_is_not_a_number) {
  const char* cases[] = {"",     "   ",   "\r",     "abc", ".",   "+",   "-",
                         "e5",   "1e",    "1e+",    "1ex", "inf", "nan", "infinity",
                         "-inf", "1e999", "-1e999", "+-1", "- 1", ".e5", "1e99999999999999999999",
                         "\t"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_THROW(to_double(text), conversion_failure);
    expect_like_stream(text);
  }
}

TEST(to_double, handles_text_with_nul_bytes_and_very_long_numbers) {
  expect_like_stream(
      std::string("12\0"
                  "34",
                  5));
  expect_like_stream(std::string(5000, '9'));  // overflows
  expect_like_stream("0." + std::string(5000, '0') + "1");
  expect_like_stream("1" + std::string(400, '0') + "e-400");
  expect_like_stream(std::string(400, '0') + "1.5");
  // A midpoint (2^53 + 1, ties to even) with more than 19 digits: text after
  // the number, a second point among it, must not tip it.
  expect_like_stream("9007199254740993.0000000000000.5");
  expect_like_stream("9007199254740993.0000000000000 5");
  expect_like_stream("9007199254740993000000000000e-12.5");
}

uint64_t bits_of(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Shown for a failed case: its start, its end and its length.
std::string sketch(const std::string& text) {
  if (text.size() <= 80) return text;
  return text.substr(0, 40) + "..." + text.substr(text.size() - 40) + " (" +
         std::to_string(text.size()) + " bytes)";
}

// A text of zeros or digits repeated a million times, against an exponent
// that makes up for them or not, or an exponent beyond the range of 32- and
// 64-bit integers; the expected doubles come from exact rational arithmetic
// (exact_cases.py, which made the table).
TEST(to_double, reads_every_text_as_its_exact_value_rounds_however_long_its_digits_or_exponent) {
  struct piece {
    const char* text;
    size_t count;
  };
  struct exact_case {
    std::vector<piece> pieces;
    bool in_range;
    uint64_t bits;
  };
  const exact_case cases[] = {
#include "text/exact_cases.inc"
  };
  for (const exact_case& c : cases) {
    std::string text;
    for (const piece& p : c.pieces) {
      for (size_t i = 0; i < p.count; ++i) text += p.text;
    }
    SCOPED_TRACE(sketch(text));
    // Whole, and as a line too long to be held, in parts of up to 64 KiB.
    std::mt19937_64 random(c.bits);
    for (const std::optional<double> value :
         {parse_double(text), scanned_in_parts(text, random, size_t{1} << 16)}) {
      EXPECT_EQ(value.has_value(), c.in_range);
      if (value && c.in_range) {
        EXPECT_EQ(bits_of(*value), c.bits) << std::hexfloat << *value;
      }
    }
  }
}

// A text of a head, a run of zeros and a tail, of more than 4 GiB but held
// in a few megabytes: the run is one 2 MiB page of zeros mapped again and
// again, and only the first and the last two pages, which hold the head and
// the tail, are private.
class long_zero_text {
 public:
  long_zero_text(const std::string& head, uint64_t zeros, const std::string& tail)
      : size_(head.size() + zeros + tail.size()),
        pages_((size_ + page - 1) / page),
        reserved_(pages_ * page) {
    if (pages_ < 3) throw std::runtime_error("the text is too short for its layout");
    void* base =
        ::mmap(nullptr, reserved_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) throw std::runtime_error("cannot reserve address space");
    base_ = static_cast<char*>(base);
    zeros_ = ::memfd_create("zeros", MFD_CLOEXEC);
    if (zeros_ < 0 || ::ftruncate(zeros_, page) != 0) throw std::runtime_error("no memfd");
    void* shared = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_SHARED, zeros_, 0);
    if (shared == MAP_FAILED) throw std::runtime_error("cannot map the zeros");
    std::memset(shared, '0', page);
    ::munmap(shared, page);
    for (size_t index = 0; index < pages_; ++index) {
      const bool own = index == 0 || index + 2 >= pages_;
      void* at = base_ + index * page;
      void* mapped = own ? ::mmap(at, page, PROT_READ | PROT_WRITE,
                                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0)
                         : ::mmap(at, page, PROT_READ, MAP_SHARED | MAP_FIXED, zeros_, 0);
      if (mapped == MAP_FAILED) throw std::runtime_error("cannot map a page");
      if (own) std::memset(mapped, '0', page);
    }
    std::memcpy(base_, head.data(), head.size());
    std::memcpy(base_ + head.size() + zeros, tail.data(), tail.size());
  }
  ~long_zero_text() {
    if (base_ != nullptr) ::munmap(base_, reserved_);
    if (zeros_ >= 0) ::close(zeros_);
  }
  long_zero_text(const long_zero_text&) = delete;
  long_zero_text& operator=(const long_zero_text&) = delete;

  std::string_view view() const { return {base_, size_}; }

 private:
  static constexpr size_t page = size_t{2} << 20;
  size_t size_;
  size_t pages_;
  size_t reserved_;
  char* base_ = nullptr;
  int zeros_ = -1;
};

// Counts of digits and zeros past 2^32, which a 32-bit counter would wrap:
// 2^32 - 4 digits after the point read as 4 before it would make the first
// text 10000. The values: 10^-(2^32 - 4) rounds to zero; 10^-(2^32 - 4) times
// 10^(2^32 + 4) is 10^8; 10^(2^32) times 10^-(2^32) is 1.
TEST(to_double, counts_digits_and_zeros_past_4_gib_without_wrapping) {
  if (testing::runs_under_an_emulator()) {
    GTEST_SKIP() << "64-bit counts are the same arithmetic on every 64-bit machine, and emulated "
                    "reading of 13 GiB of text takes minutes";
  }
#ifdef KELVANE_THREAD_SANITIZER
  // The text maps one page of zeros many times over; ThreadSanitizer's
  // shadow of it is not shared, and would take 16 GiB per case.
  GTEST_SKIP() << "ThreadSanitizer shadows each 4 GiB text in full";
#endif
  const uint64_t four_gib = uint64_t{1} << 32;
  const struct {
    const char* head;
    uint64_t zeros;
    const char* tail;
    double value;
  } cases[] = {
      {"0.", four_gib - 5, "1", 0.0},
      {"0.", four_gib - 5, "1e4294967300", 1e8},
      {"1", four_gib, "e-4294967296", 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.head) + " and " + std::to_string(c.zeros) + " zeros and " + c.tail);
    const long_zero_text text(c.head, c.zeros, c.tail);
    const std::optional<double> value = parse_double(text.view());
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(bits_of(*value), bits_of(c.value)) << *value;
  }
}

// Texts of 17 to 19 significant digits, short enough for the fast path,
// within a hair of the midpoint between two neighbouring subnormals. There a
// product rounded to 64 bits and then again to the few bits a subnormal has
// can land on the wrong side, so the fast path must leave them alone.
TEST(to_double, reads_short_texts_next_to_subnormal_midpoints_like_the_stream) {
  std::mt19937_64 random(29);
  for (int i = 0; i < 40'000; ++i) {
    const uint64_t significand = random() % ((uint64_t{1} << 52) - 1);
    // Exact in long double, as are its neighbours there, 2^-11 of a
    // subnormal's unit away.
    const long double midpoint = (static_cast<long double>(significand) + 0.5L) * 0x1p-1074L;
    for (const long double near :
         {midpoint, std::nextafter(midpoint, 0.0L), std::nextafter(midpoint, 1.0L)}) {
      for (const int digits : {17, 18, 19}) {
        char text[64];
        std::snprintf(text, sizeof text, "%.*Le", digits - 1, near);
        expect_like_stream(text);
      }
    }
    if (::testing::Test::HasFailure()) break;
  }
}

// 19-digit texts whose 128-bit product with fast_float's truncated power of
// five ends in 64 one bits, so that the product leaves the rounding in doubt
// (w = -P^-1 mod 2^64 for the power's high word P, kept where w has 19
// digits): they must take the exact path, not the product's guess.
TEST(to_double, reads_texts_whose_product_leaves_the_rounding_in_doubt_like_the_stream) {
  for (const char* digits :
       {"9495784171365944765e-329", "9734559530549076843e-224", "9313446463250210747e-188",
        "9266852287701459753e-169", "9797296344114496101e-160", "9801065208877838037e-156",
        "9342708520487353745e-130", "9782740569521650461e-121", "9847830601098862761e-115",
        "9283354611594685709e-89", "9280786500547668979e-67", "9586467486297153595e-46",
        "9792353653691471313e270", "9854224025956197963e276"}) {
    for (const std::string sign : {"", "-", "+"}) {
      const std::string text = sign + digits;
      expect_like_stream(text);
      const std::optional<double> actual = parse_double(text);
      ASSERT_TRUE(actual.has_value()) << text;
      EXPECT_TRUE(same_bits(*actual, std::strtod(text.c_str(), nullptr))) << text;
    }
  }
}

// Number-like strings from an alphabet weighted towards the characters that
// matter, with exponents near the edges of the range.
std::string random_number_like(std::mt19937_64& random) {
  static const char alphabet[] = "0123456789012345678901234567890123456789..eE+-+- \tx\r";
  std::string text;
  std::uniform_int_distribution<int> length(0, 12);
  std::uniform_int_distribution<size_t> pick(0, sizeof alphabet - 2);
  const int shape = static_cast<int>(random() % 4);
  if (shape == 0) {
    const int n = length(random);
    for (int i = 0; i < n; ++i) text += alphabet[pick(random)];
    return text;
  }
  if (random() % 8 == 0) text += " ";
  if (random() % 3 == 0) text += (random() % 2) ? "-" : "+";
  const int digits = length(random);
  for (int i = 0; i < digits; ++i) text += static_cast<char>('0' + random() % 10);
  if (random() % 2) {
    text += '.';
    const int fraction = length(random);
    for (int i = 0; i < fraction; ++i) text += static_cast<char>('0' + random() % 10);
  }
  if (shape >= 2) {
    text += (random() % 2) ? 'e' : 'E';
    if (random() % 2) text += (random() % 2) ? "-" : "+";
    std::uniform_int_distribution<int> exponent(0, 400);
    text += std::to_string(exponent(random));
    if (random() % 16 == 0) text += "0000000000000000000";
  }
  if (random() % 8 == 0) text += alphabet[pick(random)];
  return text;
}

TEST(to_double, agrees_with_the_string_stream_on_a_million_number_like_strings) {
  std::mt19937_64 random(20261222);
  for (int i = 0; i < 1'000'000; ++i) {
    expect_like_stream(random_number_like(random));
    if (::testing::Test::HasFailure()) break;
  }
}

// A line too long to be held is read in parts as they come: the same texts,
// cut anywhere, give what the whole line gives.
TEST(number_scan, reads_a_million_number_like_strings_in_parts_as_the_whole_line_reads) {
  std::mt19937_64 random(20261225);
  for (int i = 0; i < 1'000'000; ++i) {
    expect_scanned_like_parsed(random_number_like(random), random);
    if (::testing::Test::HasFailure()) break;
  }
}

// Once the number's text has ended, nothing after it counts: the scan is
// settled there, and the rest of a line, however long, is not looked at.
TEST(number_scan, is_settled_where_the_number_s_text_ends) {
  const struct {
    const char* head;
    bool settled;
  } cases[] = {
      {"  1.5x", true}, {"1e5 ", true}, {"-.5e", false},     {"x", true},  {"1e+", false},
      {"   ", false},   {"123", false}, {"0.", false},       {"-", false}, {"1e+x", true},
      {".x", true},     {"1..", true},  {"\t\r+0.e", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    number_scan scan;
    scan.take(c.head);
    EXPECT_EQ(scan.settled(), c.settled);
    std::mt19937_64 random(3);
    for (const std::string tail : {"", "9", "e9", "junk", " 7"}) {
      const std::string text = c.head + tail;
      expect_scanned_like_parsed(text, random);
      if (c.settled) {
        number_scan more = scan;
        more.take(tail);
        const std::optional<double> value = more.finish();
        const std::optional<double> whole = parse_double(text);
        ASSERT_EQ(value.has_value(), whole.has_value()) << text;
        if (whole) {
          EXPECT_TRUE(same_bits(*value, *whole)) << text;
        }
      }
    }
  }
}

// Numbers are read in words of eight bytes, which must never reach past the
// text, and whose edges fall anywhere in it. Every shape around those edges,
// each text in a heap block of exactly its size, so that a read past its end
// is a fault that AddressSanitizer and valgrind report: 0 to 9 integer
// digits, with and without leading zeros, 0 to 20 after a point, exponents
// of 0 to 6 digits, signs, and nothing, a digit-free tail or a second point
// after the number.
TEST(to_double, reads_every_length_of_every_part_like_the_stream_without_reading_past_the_text) {
  const auto digits = [](size_t count, char first) {
    std::string run;
    for (size_t i = 0; i < count; ++i) {
      run += i == 0 ? first : static_cast<char>('0' + (i * 7 + 3) % 10);
    }
    return run;
  };
  const auto read_in_exact_block = [](const std::string& text) {
    const std::unique_ptr<char[]> block(new char[text.size()]);
    std::memcpy(block.get(), text.data(), text.size());
    return parse_double(std::string_view(block.get(), text.size()));
  };
  for (const char* sign : {"", "-", "+", " "}) {
    for (size_t integer = 0; integer <= 9; ++integer) {
      for (const char first : {'0', '7'}) {
        for (int fraction = -1; fraction <= 20; ++fraction) {
          for (int exponent = -1; exponent <= 6; ++exponent) {
            for (const char* tail : {"", "x", ".5"}) {
              std::string text = sign;
              text += digits(integer, first);
              if (fraction >= 0) {
                text += '.';
                text += digits(static_cast<size_t>(fraction), '4');
              }
              if (exponent >= 0) {
                text += exponent % 2 ? "e-" : "E";
                text += digits(static_cast<size_t>(exponent), '1');
              }
              text += tail;
              const std::optional<double> expected = reference_to_double(text);
              const std::optional<double> actual = read_in_exact_block(text);
              ASSERT_EQ(expected.has_value(), actual.has_value()) << "[" << text << "]";
              if (expected) {
                ASSERT_TRUE(same_bits(*expected, *actual)) << "[" << text << "]";
              }
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kelvane::text
