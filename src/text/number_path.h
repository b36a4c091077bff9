// Number text is written along one of two exact paths. The scaled path
// multiplies by powers of ten in x87's 80-bit long double, whose 11 bits
// beyond a double's tell when a rounding is safe. It needs that format, and
// it needs the x87 unit to round to 64 bits, which a debugger, an emulator
// such as valgrind, or a library that sets the control word can lower to
// 53. The portable path, std::to_chars, needs nothing but binary64 and
// integer arithmetic. Both give the same text. Reading takes integer
// arithmetic on both (to_double.h), so the path does not change it.
#pragma once

#include <limits>

namespace kelvane::text {

enum class number_path { scaled, portable };

// Whether long double is x87's 80-bit format, the only one that the scaled
// path is built for.
inline constexpr bool long_double_is_x87 = std::numeric_limits<long double>::digits == 64 &&
                                           std::numeric_limits<long double>::max_exponent == 16384;

// Whether the x87 unit rounds this thread's long double arithmetic to 64
// bits at this moment. Measured on each call, never cached.
bool x87_rounds_to_64_bits();

// The path that this process takes, settled once at its first use: scaled
// where long double is x87's and rounds to 64 bits, portable elsewhere.
inline number_path active_number_path() {
  if constexpr (long_double_is_x87) {
    static const number_path path =
        x87_rounds_to_64_bits() ? number_path::scaled : number_path::portable;
    return path;
  } else {
    return number_path::portable;
  }
}

// Whether a conversion asked to take the path does scale: only where long
// double is x87's, so that asking for it elsewhere gives the portable path.
inline constexpr bool takes_scaled_path(number_path path) {
  return long_double_is_x87 && path == number_path::scaled;
}

}  // namespace kelvane::text
