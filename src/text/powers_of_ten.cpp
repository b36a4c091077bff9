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

// The 64 leading bits of x * 2^exponent, rounded down, and the exponent that
// goes with them; an x of fewer bits is moved up, which keeps it exact.
constexpr truncated_power truncated(const big_integer& x, int exponent) {
  const int length = x.bit_length();
  const int dropped = length > 64 ? length - 64 : 0;
  uint64_t significand = 0;
  for (int i = length - 1; i >= dropped; --i) significand = (significand << 1) | x.bit(i);
  const int moved = 64 - (length - dropped);
  return {significand << moved, exponent + dropped - moved};
}

// 10^m = 5^m * 2^m, and 10^-m = (2^928 / 5^m) * 2^(-928 - m): 2^928 has room
// for 5^330 and 66 bits more, and dividing it by 5 once per power gives
// floor(2^928 / 5^m) exactly (a floor of a floor is the floor of the whole).
// Its leading 64 bits, rounded down again, are the floor of 10^-m's.
constexpr int reciprocal_bits = 928;

constexpr power_table_type make_power_table() {
  power_table_type table{};
  big_integer five_to_m;
  five_to_m.limbs[0] = 1;
  big_integer reciprocal;
  reciprocal.limbs[reciprocal_bits / 32] = 1u << (reciprocal_bits % 32);
  table[-least_power_of_ten] = truncated(five_to_m, 0);
  for (int m = 1; m <= most_power_of_ten || -m >= least_power_of_ten; ++m) {
    five_to_m.multiply_by(5);
    reciprocal.divide_by(5);
    if (m <= most_power_of_ten) {
      table[static_cast<size_t>(m - least_power_of_ten)] = truncated(five_to_m, m);
    }
    if (-m >= least_power_of_ten) {
      table[static_cast<size_t>(-m - least_power_of_ten)] =
          truncated(reciprocal, -reciprocal_bits - m);
    }
  }
  return table;
}

}  // namespace

constinit const power_table_type power_table = make_power_table();

}  // namespace kelvane::text
