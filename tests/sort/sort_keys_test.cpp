#include "sort/sort_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <hwy/targets.h>
#include <random>
#include <vector>

#include "sort/value_keys.h"

namespace kelvane::sort {
namespace {

// Keys of the kinds of block that make a parallel sort go wrong: all equal,
// few distinct, sorted, reversed, zeros of both signs and random bits.
std::vector<uint64_t> keys_of_kind(int kind, size_t size, std::mt19937_64& random) {
  std::vector<uint64_t> keys(size);
  for (size_t i = 0; i < size; ++i) {
    switch (kind) {
      case 0: keys[i] = key_of(1.5); break;
      case 1: keys[i] = key_of(static_cast<double>(random() % 3)); break;
      case 2: keys[i] = key_of(static_cast<double>(i)); break;
      case 3: keys[i] = key_of(-static_cast<double>(i)); break;
      case 4: keys[i] = key_of(random() % 2 ? -0.0 : 0.0); break;
      default: keys[i] = random(); break;
    }
  }
  return keys;
}

TEST(sort_keys, matches_std_sort_on_every_target_and_thread_count) {
  std::mt19937_64 random(7);
  for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    for (const size_t threads : {size_t{1}, size_t{3}, size_t{15}}) {
      worker_pool pool(threads);
      for (int kind = 0; kind < 6; ++kind) {
        for (const size_t size : {size_t{1}, size_t{300}, size_t{40000}, size_t{250001}}) {
          SCOPED_TRACE(std::string(hwy::TargetName(target)) + " threads " + std::to_string(threads) +
                       " kind " + std::to_string(kind) + " size " + std::to_string(size));
          std::vector<uint64_t> keys = keys_of_kind(kind, size, random);
          std::vector<uint64_t> expected = keys;
          std::sort(expected.begin(), expected.end());
          sort_keys(keys, pool);
          // Equal to the sorted copy: in order, and no key lost or doubled.
          ASSERT_TRUE(keys == expected);
        }
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

TEST(value_keys, order_keys_as_values_and_map_back_bit_for_bit) {
  const double values[] = {-1e308, -1.0, -4.9e-324, -0.0, 0.0, 4.9e-324, 1e-300, 1.0, 1e308};
  for (size_t i = 0; i < std::size(values); ++i) {
    EXPECT_EQ(std::bit_cast<uint64_t>(value_of_key(key_of(values[i]))),
              std::bit_cast<uint64_t>(values[i]));
    if (i > 0) {
      EXPECT_LT(key_of(values[i - 1]), key_of(values[i]));
    }
  }
  // The merge's key makes the two zeros one.
  EXPECT_EQ(merge_key_of_bits(std::bit_cast<uint64_t>(-0.0)), merge_key_of_bits(0));
  EXPECT_LT(merge_key_of_bits(std::bit_cast<uint64_t>(-4.9e-324)), merge_key_of_bits(0));
}

}  // namespace
}  // namespace kelvane::sort
