// Powers of ten in 80-bit long double, 10^k for k = -330 .. 330, each
// correctly rounded to a 64-bit significand. Writing numbers scales by them
// on the scaled path (number_path.h): 11 bits more than a double has leave
// room to tell when a rounding is safe.
#pragma once

#include <array>
#include <cstddef>

namespace kelvane::text {

inline constexpr int least_power_of_ten = -330;
inline constexpr int most_power_of_ten = 330;

using power_table_type = std::array<long double, most_power_of_ten - least_power_of_ten + 1>;

// Worked out by the compiler, so it holds its values before any code runs,
// static initialisers included, and no thread can see it change.
extern const power_table_type power_table;

// 10^k for least_power_of_ten <= k <= most_power_of_ten.
inline long double power_of_ten(int k) {
  return power_table[static_cast<size_t>(k - least_power_of_ten)];
}

}  // namespace kelvane::text
