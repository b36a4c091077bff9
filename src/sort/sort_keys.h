// Blocks are sorted as unsigned 64-bit keys, not as doubles: value_keys.h
// says why (Debian's Highway sorts doubles wrongly) and how the keys keep the
// values' order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "sort/value_keys.h"
#include "threads/worker_pool.h"

namespace kelvane::sort {

// Sorts keys ascending and turns each back into its double's bits, ready to
// be written as raw binary64 values. With more than one thread the block is
// split by pivots into ranges, each holding only keys below those of the
// next, by partitions that all threads share; then each range is sorted by
// vqsort on its own. Keys have one order with no ties between different bit
// patterns, so the result is the same as one vqsort of the whole block.
// Returns false when the sort library's result was out of order and the keys
// had to be sorted again another way; the result is right either way, and
// tests hold the library to true.
//
// sorted, when given, is told of every piece of the result as soon as that
// piece is final, as keys[first, first + count), on the thread that sorted
// it: the pieces cover the keys once, in no particular order.
//
// flip is what the keys were flipped by (value_order.h): a descending block
// is the ascending sort of keys with every bit flipped, turned back.
using sorted_range = std::function<void(size_t first, size_t count)>;
bool sort_keys_to_bits(std::span<uint64_t> keys, threads::worker_pool& pool,
                       const sorted_range& sorted = nullptr, uint64_t flip = 0);

// The same on the calling thread alone.
bool sort_keys_to_bits(std::span<uint64_t> keys);

}  // namespace kelvane::sort
