#include "sort/sort_keys.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <atomic>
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
    EXPECT_LT(key_of(ascending[i - 1]), key_of(ascending[i]))
        << ascending[i - 1] << " " << ascending[i];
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
    case input_kind::signed_zeros:
      return "zeros of both signs among few values";
    case input_kind::zeros_and_tiny:
      return "mostly zeros, a few values below 1e-16";
    case input_kind::near_a_frequent_value:
      return "a frequent value, neighbours within 2.2e-16";
    case input_kind::random_bits:
      return "random bit patterns";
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
// With a pool, the block is split among its threads first.
void expect_sorted_block(const std::vector<double>& input, threads::worker_pool* pool = nullptr) {
  std::vector<uint64_t> block(input.size());
  std::transform(input.begin(), input.end(), block.begin(), key_of);
  EXPECT_TRUE(pool != nullptr ? sort_keys_to_bits(block, *pool) : sort_keys_to_bits(block))
      << "the sort library's order did not hold";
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
  threads::worker_pool pool(15);
  for_each_target([&] {
    std::mt19937_64 random(11);
    for (const input_kind kind : {input_kind::zeros_and_tiny, input_kind::random_bits}) {
      SCOPED_TRACE(name_of(kind));
      expect_sorted_block(make_input(kind, 1310720, random));
      expect_sorted_block(make_input(kind, 1310720, random), &pool);
    }
  });
}

// Blocks that threads split by pivots, of the kinds that make pivots go
// wrong: all equal, three distinct values, sorted, reversed, zeros of both
// signs; each must come out as the one-thread sort leaves it, bit for bit.
TEST_F(every_target, threads_sort_a_block_as_one_thread_does) {
  for_each_target([] {
    std::mt19937_64 random(13);
    for (const size_t threads : {size_t{2}, size_t{3}, size_t{15}}) {
      threads::worker_pool pool(threads);
      for (int kind = 0; kind < 5; ++kind) {
        for (const size_t size : {size_t{40000}, size_t{250001}}) {
          SCOPED_TRACE("threads " + std::to_string(threads) + " kind " + std::to_string(kind) +
                       " size " + std::to_string(size));
          std::vector<double> input(size);
          for (size_t i = 0; i < size; ++i) {
            const double values[] = {1.5, static_cast<double>(random() % 3), static_cast<double>(i),
                                     -static_cast<double>(i), random() % 2 ? -0.0 : 0.0};
            input[i] = values[kind];
          }
          expect_sorted_block(input, &pool);
          std::vector<uint64_t> one(size);
          std::vector<uint64_t> many(size);
          std::transform(input.begin(), input.end(), one.begin(), key_of);
          many = one;
          sort_keys_to_bits(one);
          sort_keys_to_bits(many, pool);
          ASSERT_TRUE(one == many);
        }
      }
      for (const input_kind kind : all_kinds)
        expect_sorted_block(make_input(kind, 100000, random), &pool);
    }
  });
}

// Each piece handed on is final when it is handed on (a copy taken then
// equals the end result), and the pieces cover the block once.
TEST(sort_keys, every_piece_handed_on_is_final_and_the_pieces_cover_the_block_once) {
  std::mt19937_64 random(17);
  for (const size_t threads : {size_t{1}, size_t{2}, size_t{3}, size_t{15}}) {
    threads::worker_pool pool(threads);
    for (const size_t size : {size_t{1000}, size_t{40000}, size_t{250001}}) {
      for (const input_kind kind : all_kinds) {
        SCOPED_TRACE("threads " + std::to_string(threads) + " size " + std::to_string(size) + " " +
                     name_of(kind));
        const std::vector<double> input = make_input(kind, size, random);
        std::vector<uint64_t> block(size);
        std::transform(input.begin(), input.end(), block.begin(), key_of);
        std::vector<uint64_t> copied(size);
        std::vector<std::atomic<int>> covered(size);
        sort_keys_to_bits(block, pool, [&](size_t first, size_t count) {
          std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(first), count,
                      copied.begin() + static_cast<std::ptrdiff_t>(first));
          for (size_t i = first; i < first + count; ++i) ++covered[i];
        });
        EXPECT_TRUE(copied == block);
        EXPECT_TRUE(
            std::all_of(covered.begin(), covered.end(), [](const auto& c) { return c == 1; }));
      }
    }
  }
}

TEST(merge_key, makes_the_two_zeros_one_and_keeps_every_other_order) {
  EXPECT_EQ(merge_key_of_bits(std::bit_cast<uint64_t>(-0.0)), merge_key_of_bits(0));
  EXPECT_LT(merge_key_of_bits(std::bit_cast<uint64_t>(-4.9e-324)), merge_key_of_bits(0));
  EXPECT_LT(merge_key_of_bits(0), merge_key_of_bits(std::bit_cast<uint64_t>(4.9e-324)));
  EXPECT_EQ(std::bit_cast<uint64_t>(value_of_key(key_of(-2.5))), std::bit_cast<uint64_t>(-2.5));
}

}  // namespace
}  // namespace kelvane::sort
