// Sorting one block of keys in place on every thread: the block is split by
// pivots into ranges, each holding only keys below those of the next, by
// partitions that all threads share; then each range is sorted by vqsort on
// its own. The keys have one order with no ties between different bit
// patterns, so the result is the same as one vqsort of the whole block.
#pragma once

#include <cstdint>
#include <span>

#include "sort/worker_pool.h"

namespace kelvane::sort {

void sort_keys(std::span<uint64_t> keys, worker_pool& pool);

}  // namespace kelvane::sort
