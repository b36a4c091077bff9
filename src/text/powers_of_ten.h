// Powers of ten 10^k for k = -330 .. 330 as 64-bit significands with their
// top bit set and binary exponents, rounded down: significand * 2^exponent
// <= 10^k < (significand + 1) * 2^exponent, exactly 10^k for k = 0 .. 27.
// Writing a value scales it by one of them in integer arithmetic
// (value_text.cpp), whose error the truncation bounds by 2^-63 of the result.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kelvane::text {

inline constexpr int least_power_of_ten = -330;
inline constexpr int most_power_of_ten = 330;

struct truncated_power {
  uint64_t significand;
  int exponent;
};

using power_table_type = std::array<truncated_power, most_power_of_ten - least_power_of_ten + 1>;

// Worked out by the compiler, so it holds its values before any code runs,
// static initialisers included, and no thread can see it change.
extern const power_table_type power_table;

// 10^k for least_power_of_ten <= k <= most_power_of_ten.
inline truncated_power power_of_ten(int k) {
  return power_table[static_cast<size_t>(k - least_power_of_ten)];
}

}  // namespace kelvane::text
