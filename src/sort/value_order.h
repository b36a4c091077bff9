// The orders a run can write its values in, each as a map of a value's bits
// to an unsigned key whose order is that order, and ties between equal keys
// broken by place in the input everywhere: in a block (equal keys are equal
// bits, so their order cannot show), in the merge (by run, then by place in
// the run) and among input files (by their order on the command line).
#pragma once

#include <cstdint>

#include "sort/value_keys.h"

namespace kelvane::sort {

enum class value_order {
  // Ascending, with -0 and 0 equal: within a block -0 comes first, and
  // between blocks the block read first. The order of the tool's classic
  // command lines.
  ascending_zeros_tied,
  ascending,   // -0 before 0
  descending,  // 0 before -0
};

// What the keys are flipped by: a descending order is the ascending one of
// the keys with every bit flipped.
constexpr uint64_t key_flip(value_order order) {
  return order == value_order::descending ? ~uint64_t{0} : 0;
}

// The key that orders a value within a block: -0 below 0 (or above, when
// descending), so that sorting a block is sorting integers.
constexpr uint64_t block_key_of_bits(uint64_t bits, value_order order) {
  return key_of_bits(bits) ^ key_flip(order);
}

constexpr uint64_t bits_of_block_key(uint64_t key, value_order order) {
  return bits_of_key(key ^ key_flip(order));
}

// The merge's keys, one type per order so that the merge's loop is compiled
// for each.
struct ascending_keys {
  static constexpr uint64_t key(uint64_t bits) { return key_of_bits(bits); }
};
struct descending_keys {
  static constexpr uint64_t key(uint64_t bits) { return ~key_of_bits(bits); }
};
struct zeros_tied_keys {
  static constexpr uint64_t key(uint64_t bits) {
    return bits == sign_bit ? key_of_bits(0) : key_of_bits(bits);
  }
};

// Calls body with the key type of the order.
template <typename Body>
decltype(auto) with_merge_keys(value_order order, Body&& body) {
  switch (order) {
    case value_order::ascending:
      return body(ascending_keys{});
    case value_order::descending:
      return body(descending_keys{});
    case value_order::ascending_zeros_tied:
      break;
  }
  return body(zeros_tied_keys{});
}

// The merge's key of a value, outside the merge's loop.
constexpr uint64_t merge_key(uint64_t bits, value_order order) {
  switch (order) {
    case value_order::ascending:
      return ascending_keys::key(bits);
    case value_order::descending:
      return descending_keys::key(bits);
    case value_order::ascending_zeros_tied:
      break;
  }
  return zeros_tied_keys::key(bits);
}

// A key under which values that compare equal as doubles, -0 and 0 among
// them, are equal keys: what --unique takes as one value.
constexpr uint64_t equality_key(uint64_t bits, value_order order) {
  return (bits == sign_bit ? key_of_bits(0) : key_of_bits(bits)) ^ key_flip(order);
}

}  // namespace kelvane::sort
