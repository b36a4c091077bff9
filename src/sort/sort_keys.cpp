#include "sort/sort_keys.h"

#include <algorithm>
#include <hwy/contrib/sort/vqsort.h>

namespace kelvane::sort {

bool sort_keys_to_bits(std::span<uint64_t> keys) {
  const hwy::Sorter sorter;
  sorter(keys.data(), keys.size(), hwy::SortAscending());
  // Checked on the way back, at the cost of one comparison per key: a sort
  // library that has misordered doubles on some CPUs is not trusted blindly
  // with integers on a CPU the tests never ran on.
  bool ordered = true;
  for (size_t i = 1; i < keys.size(); ++i) ordered &= keys[i - 1] <= keys[i];
  if (!ordered) std::sort(keys.begin(), keys.end());
  for (uint64_t& key : keys) key = bits_of_key(key);
  return ordered;
}

}  // namespace kelvane::sort
