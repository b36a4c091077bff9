#include "sort/sort_blocks.h"

#include "os/console.h"
#include "sort/block_text.h"
#include "sort/fill_block.h"
#include "sort/sort_keys.h"

namespace kelvane::sort {
namespace {

// Each thread maps back and writes shares of at least this many values.
constexpr size_t least_write_share = size_t{1} << 17;

// Writes the sorted values' bits at offset, in shares that the threads
// write side by side.
void write_block(os::file_handle& temporary, std::span<const uint64_t> bits, int64_t offset,
                 worker_pool& pool) {
  const size_t shares = std::max<size_t>(1, std::min(pool.size(), bits.size() / least_write_share));
  pool.for_each(shares, [&](size_t s) {
    const size_t start = bits.size() * s / shares;
    const size_t end = bits.size() * (s + 1) / shares;
    temporary.write_all_at(reinterpret_cast<const char*>(bits.data() + start),
                           (end - start) * sizeof(uint64_t),
                           offset + static_cast<int64_t>(start * sizeof(uint64_t)));
  });
}

}  // namespace

void sort_blocks(os::file_handle& input, os::file_handle& temporary, std::span<uint64_t> block,
                 worker_pool& pool, size_t text_buffer) {
  block_text text(input, text_buffer, pool);
  block_filler filler(text, pool);
  long long buffer_number = 0;
  int64_t written = 0;
  // A pass runs whenever the input has not ended, so an input that ends with
  // a line end gets one last pass that finds nothing and reports size 0.
  while (!filler.at_end()) {
    const size_t count = filler.fill(block, 0);
    if (count > 0) {
      const std::span<uint64_t> keys = block.first(count);
      sort_keys_to_bits(keys, pool);
      write_block(temporary, keys, written, pool);
      written += static_cast<int64_t>(count * sizeof(uint64_t));
    }
    ++buffer_number;
    os::console_print("Buffer %lld sorted (size=%lld).\n", buffer_number,
                      static_cast<long long>(count * sizeof(double)));
    os::console_flush();
  }
}

}  // namespace kelvane::sort
