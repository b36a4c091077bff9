// Blocks are sorted as unsigned 64-bit keys, not as doubles. Debian's Highway
// 1.0.3 sorts doubles wrongly on AVX2 and AVX-512: its partitioning steps
// below a key by subtracting machine epsilon instead of one ulp, so values
// within 2.2e-16 of a frequent value stay where they were, and its vector
// min and max return one operand for two zeros of either sign, so a sorting
// network can write one zero twice and drop the other. Integer keys have an
// exact predecessor and no signed zeros, so neither can happen to them.
//
// The map makes unsigned order value order: a negative double has every bit
// flipped (larger magnitudes become smaller keys), a positive one only its
// sign bit (so it lands above every negative). -0 maps just below +0, which
// the merge's tie rule allows inside one buffer. NaN never reaches a block.
#pragma once

#include <bit>
#include <cstdint>
#include <span>

namespace kelvane::sort {

inline constexpr uint64_t sign_bit = uint64_t{1} << 63;

constexpr uint64_t key_of_bits(uint64_t bits) {
  // An arithmetic shift spreads the sign over the word: all ones for a
  // negative, all zeros for a positive.
  const auto spread = static_cast<uint64_t>(static_cast<int64_t>(bits) >> 63);
  return bits ^ (spread | sign_bit);
}

constexpr uint64_t bits_of_key(uint64_t key) {
  // A key with its top bit clear came from a negative.
  const auto spread = static_cast<uint64_t>(static_cast<int64_t>(~key) >> 63);
  return key ^ (spread | sign_bit);
}

inline uint64_t key_of(double value) { return key_of_bits(std::bit_cast<uint64_t>(value)); }

// Sorts keys ascending and turns each back into its double's bits, ready to
// be written as raw binary64 values. Returns false when the sort library's
// result was out of order and the keys had to be sorted again another way;
// the result is right either way, and tests hold the library to true.
bool sort_keys_to_bits(std::span<uint64_t> keys);

}  // namespace kelvane::sort
