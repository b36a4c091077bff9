#include "text/powers_of_ten.h"

#include <cstdint>

namespace kelvane::text {
namespace {

// An unsigned integer of up to 960 bits in 32-bit limbs, lowest first: room
// for 5^330 (767 bits) and for the 2^928 that the negative powers are
// divided out of.
struct big_integer {
  static constexpr int limb_count = 30;
  uint32_t limbs[limb_count] = {};

  constexpr int bit_length() const {
    for (int i = limb_count - 1; i >= 0; --i) {
      for (int b = 31; b >= 0; --b) {
        if ((limbs[i] >> b) & 1u) return 32 * i + b + 1;
      }
    }
    return 0;
  }
  constexpr bool bit(int i) const { return (limbs[i / 32] >> (i % 32)) & 1u; }
  constexpr void multiply_by(uint32_t factor) {
    uint64_t carry = 0;
    for (uint32_t& limb : limbs) {
      const uint64_t product = uint64_t{limb} * factor + carry;
      limb = static_cast<uint32_t>(product);
      carry = product >> 32;
    }
  }
  // Divides in place, rounding down.
  constexpr void divide_by(uint32_t divisor) {
    uint64_t remainder = 0;
    for (int i = limb_count - 1; i >= 0; --i) {
      const uint64_t current = (remainder << 32) | limbs[i];
      limbs[i] = static_cast<uint32_t>(current / divisor);
      remainder = current % divisor;
    }
  }
};

// significand * 2^exponent, exactly: every factor is a power of two.
constexpr long double scaled(uint64_t significand, int exponent) {
  long double result = static_cast<long double>(significand);
  long double factor = exponent >= 0 ? 2.0L : 0.5L;
  for (int n = exponent >= 0 ? exponent : -exponent; n != 0; n >>= 1) {
    if (n & 1) result *= factor;
    factor *= factor;
  }
  return result;
}

// (x + d) * 2^exponent rounded to a 64-bit significand, to nearest and ties
// to even, where x is an integer and d is 0 when exact is set and otherwise
// some fraction strictly between 0 and 1.
constexpr long double rounded(const big_integer& x, bool exact, int exponent) {
  const int length = x.bit_length();
  const int dropped = length > 64 ? length - 64 : 0;
  uint64_t significand = 0;
  for (int i = length - 1; i >= dropped; --i) significand = (significand << 1) | x.bit(i);
  if (dropped == 0 && exact) return scaled(significand, exponent);
  // With no bit dropped, an inexact x lies strictly between significand and
  // the next integer, which the first dropped bit of 0 (below half) covers.
  const bool half = dropped > 0 && x.bit(dropped - 1);
  bool beyond_half = !exact;
  for (int i = dropped - 2; i >= 0 && !beyond_half; --i) beyond_half = x.bit(i);
  if (half && (beyond_half || (significand & 1))) {
    if (++significand == 0) return scaled(uint64_t{1} << 63, dropped + 1 + exponent);
  }
  return scaled(significand, dropped + exponent);
}

// 10^m = 5^m * 2^m, and 10^-m = (2^928 / 5^m) * 2^(-928 - m): 2^928 has room
// for 5^330 and 66 bits more, and dividing it by 5 once per power gives
// floor(2^928 / 5^m) exactly (a floor of a floor is the floor of the whole).
// 5^m never divides a power of two, so each quotient is inexact.
constexpr int reciprocal_bits = 928;

constexpr power_table_type make_power_table() {
  power_table_type table{};
  big_integer five_to_m;
  five_to_m.limbs[0] = 1;
  big_integer reciprocal;
  reciprocal.limbs[reciprocal_bits / 32] = 1u << (reciprocal_bits % 32);
  table[-least_power_of_ten] = 1.0L;
  for (int m = 1; m <= most_power_of_ten || -m >= least_power_of_ten; ++m) {
    five_to_m.multiply_by(5);
    reciprocal.divide_by(5);
    if (m <= most_power_of_ten) {
      table[static_cast<size_t>(m - least_power_of_ten)] = rounded(five_to_m, true, m);
    }
    if (-m >= least_power_of_ten) {
      table[static_cast<size_t>(-m - least_power_of_ten)] =
          rounded(reciprocal, false, -reciprocal_bits - m);
    }
  }
  return table;
}

}  // namespace

constinit const power_table_type power_table = make_power_table();

}  // namespace kelvane::text
