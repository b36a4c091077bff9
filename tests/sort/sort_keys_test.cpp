#include "sort/sort_keys.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace kelvane::sort {
namespace {

TEST(sort_keys, unsigned_order_of_keys_is_value_order_and_maps_back) {
  constexpr double tiny = std::numeric_limits<double>::denorm_min();
  const double ascending[] = {-std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::max(),
                              -1.0,
                              -std::nextafter(1e-300, 0.0),
                              -tiny,
                              -0.0,
                              0.0,
                              tiny,
                              1e-300,
                              std::nextafter(1.0, 2.0),
                              std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::infinity()};
  for (size_t i = 1; i < std::size(ascending); ++i) {
    EXPECT_LT(key_of(ascending[i - 1]), key_of(ascending[i])) << ascending[i - 1] << " " << ascending[i];
  }
  std::mt19937_64 random(1);
  for (int i = 0; i < 100000; ++i) {
    const uint64_t bits = random();
    EXPECT_EQ(bits_of_key(key_of_bits(bits)), bits);
  }
}

// Inputs that broke the sort of doubles on some targets, and plain random
// ones. Values are finite, as every value read from text is.
enum class input_kind { signed_zeros, zeros_and_tiny, near_a_frequent_value, random_bits };

const char* name_of(input_kind kind) {
  switch (kind) {
    case input_kind::signed_zeros: return "zeros of both signs among few values";
    case input_kind::zeros_and_tiny: return "mostly zeros, a few values below 1e-16";
    case input_kind::near_a_frequent_value: return "a frequent value, neighbours within 2.2e-16";
    case input_kind::random_bits: return "random bit patterns";
  }
  return "";
}

std::vector<double> make_input(input_kind kind, size_t size, std::mt19937_64& random) {
  std::vector<double> values(size);
  for (double& value : values) {
    const uint64_t draw = random();
    switch (kind) {
      case input_kind::signed_zeros: {
        constexpr double choices[] = {0.0, -0.0, 1.0, 2.0, 3.0, 4.0};
        value = choices[draw % 6];
        break;
      }
      case input_kind::zeros_and_tiny: {
        const double magnitude = std::ldexp(1.0 + static_cast<double>(draw % 1000) / 1000.0,
                                            -54 - static_cast<int>(draw % 900));
        const uint64_t pick = draw >> 32;
        value = pick % 10 != 0 ? (pick % 20 == 1 ? -0.0 : 0.0)
                               : (pick % 20 == 0 ? -magnitude : magnitude);
        break;
      }
      case input_kind::near_a_frequent_value: {
        const double frequent = draw % 2 == 0 ? 1e-10 : 1e-20;
        const auto steps = static_cast<int>((draw >> 8) % 7);
        value = (draw >> 16) % 4 != 0 ? frequent : frequent * (1.0 - 1e-5 * steps);
        if ((draw >> 20) % 8 == 0) value = std::nextafter(frequent, 0.0);
        break;
      }
      case input_kind::random_bits: {
        value = std::bit_cast<double>(draw);
        if (!std::isfinite(value)) value = static_cast<double>(draw >> 11);
        break;
      }
    }
  }
  return values;
}

// Sorts through the keys as the block sort does and checks the result three
// ways: position by position against a stable sort by value, that it is in
// order, and that it holds each bit pattern as often as the input did, so a
// lost or doubled zero cannot pass as an equal value.
void expect_sorted_block(const std::vector<double>& input) {
  std::vector<uint64_t> block(input.size());
  std::transform(input.begin(), input.end(), block.begin(), key_of);
  EXPECT_TRUE(sort_keys_to_bits(block)) << "the sort library's order did not hold";
  std::vector<double> sorted(block.size());
  std::transform(block.begin(), block.end(), sorted.begin(),
                 [](uint64_t bits) { return std::bit_cast<double>(bits); });

  std::vector<double> reference = input;
  std::stable_sort(reference.begin(), reference.end());
  size_t mismatches = 0;
  for (size_t i = 0; i < sorted.size(); ++i) mismatches += sorted[i] == reference[i] ? 0u : 1u;
  EXPECT_EQ(mismatches, 0u);
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
  std::vector<uint64_t> patterns_in(input.size());
  std::transform(input.begin(), input.end(), patterns_in.begin(),
                 [](double value) { return std::bit_cast<uint64_t>(value); });
  std::vector<uint64_t> patterns_out = block;
  std::sort(patterns_in.begin(), patterns_in.end());
  std::sort(patterns_out.begin(), patterns_out.end());
  EXPECT_TRUE(patterns_in == patterns_out) << "bit patterns lost or doubled";
}

// Runs the check under every SIMD target that this CPU and the library
// offer, so that an AVX-512 machine also covers the AVX2 and SSE4 paths.
class every_target : public ::testing::Test {
 protected:
  template <typename Check>
  void for_each_target(Check&& check) {
    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    ASSERT_FALSE(targets.empty());
    for (const int64_t target : targets) {
      SCOPED_TRACE(hwy::TargetName(target));
      hwy::SetSupportedTargetsForTest(target);
      check();
    }
  }
  ~every_target() override { hwy::SetSupportedTargetsForTest(0); }
};

constexpr input_kind all_kinds[] = {input_kind::signed_zeros, input_kind::zeros_and_tiny,
                                    input_kind::near_a_frequent_value, input_kind::random_bits};

TEST_F(every_target, blocks_of_one_to_several_hundred_values) {
  for_each_target([] {
    std::mt19937_64 random(7);
    for (const input_kind kind : all_kinds) {
      SCOPED_TRACE(name_of(kind));
      for (size_t size = 1; size <= 400; ++size) {
        SCOPED_TRACE(size);
        expect_sorted_block(make_input(kind, size, random));
        if (size % 10 == 0) expect_sorted_block(make_input(kind, size * 50, random));
        if (::testing::Test::HasFailure()) return;
      }
    }
  });
}

TEST_F(every_target, one_full_default_block) {
  for_each_target([] {
    std::mt19937_64 random(11);
    for (const input_kind kind : {input_kind::zeros_and_tiny, input_kind::random_bits}) {
      SCOPED_TRACE(name_of(kind));
      expect_sorted_block(make_input(kind, 1310720, random));
    }
  });
}

}  // namespace
}  // namespace kelvane::sort
