// Values as unsigned 64-bit keys whose unsigned order is the values' order:
// a negative value has every bit flipped, a positive one its sign bit. Keys
// have an exact order with no signed-zero ambiguity, so the blocks are
// sorted as keys and mapped back before they reach the file. -0 sorts just
// before +0, and equal keys are equal bits, so every sorted block is one
// and the same byte sequence however the sort went about it.
#pragma once

#include <bit>
#include <cstdint>

namespace kelvane::sort {

inline uint64_t key_of_bits(uint64_t bits) {
  const uint64_t negative_mask = static_cast<uint64_t>(-static_cast<int64_t>(bits >> 63));
  return bits ^ (negative_mask | (uint64_t{1} << 63));
}

inline uint64_t bits_of_key(uint64_t key) {
  const uint64_t positive_mask = static_cast<uint64_t>(-static_cast<int64_t>(key >> 63));
  return key ^ (~positive_mask | (uint64_t{1} << 63));
}

inline uint64_t key_of(double value) { return key_of_bits(std::bit_cast<uint64_t>(value)); }
inline double value_of_key(uint64_t key) { return std::bit_cast<double>(bits_of_key(key)); }

// The merge's order: by value, so that -0 and +0 tie, as the less-than of
// doubles has it. The key of -0 is raised to that of +0; everything else
// keeps its key.
inline uint64_t merge_key_of_bits(uint64_t bits) {
  return bits == (uint64_t{1} << 63) ? key_of_bits(0) : key_of_bits(bits);
}

}  // namespace kelvane::sort
