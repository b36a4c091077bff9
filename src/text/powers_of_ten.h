// Powers of ten in 80-bit long double, 10^k for k = -330 .. 330, each
// correctly rounded to a 64-bit significand. Reading and writing numbers both
// scale by them: 11 bits more than a double has leave room to tell when a
// rounding to double is safe.
#pragma once

namespace kelvane::text {

inline constexpr int least_power_of_ten = -330;
inline constexpr int most_power_of_ten = 330;

// Filled before main runs; nothing reads it during static initialisation.
extern long double power_table[most_power_of_ten - least_power_of_ten + 1];

// 10^k for least_power_of_ten <= k <= most_power_of_ten.
inline long double power_of_ten(int k) { return power_table[k - least_power_of_ten]; }

}  // namespace kelvane::text
