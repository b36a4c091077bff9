#include "text/number_path.h"

namespace kelvane::text {

bool x87_rounds_to_64_bits() {
  if constexpr (long_double_is_x87) {
    // 2^-63 is the last bit of a 64-bit significand next to 1. The volatile
    // operands keep the compiler from folding the sum, so the x87 unit makes
    // it with the precision that is set now.
    volatile long double one = 1.0L;
    volatile long double last_bit = 0x1p-63L;
    const long double sum = one + last_bit;
    return sum != one;
  } else {
    return false;
  }
}

}  // namespace kelvane::text
