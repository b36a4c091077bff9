#include "sort/sort_blocks.h"

#include <algorithm>
#include <optional>

#include "os/console.h"
#include "sort/block_text.h"
#include "sort/buffer_writer.h"
#include "sort/fill_block.h"
#include "sort/sort_keys.h"

namespace kelvane::sort {

void sort_blocks(std::span<os::file_handle* const> inputs, os::file_handle& temporary,
                 std::span<uint64_t> block, threads::worker_pool& pool, size_t text_buffer,
                 value_order order, const std::string& temporary_directory) {
  const uint64_t flip = key_flip(order);
  // One input's text at a time, so that many inputs take the memory of one.
  std::optional<block_text> text(std::in_place, *inputs.front(), text_buffer, pool,
                                 temporary_directory);
  block_filler filler(*text, pool, flip);
  size_t next_input = 1;
  const auto all_read = [&] { return filler.at_end() && next_input == inputs.size(); };
  // Each buffer is written behind the filling of the next block, and its
  // line printed as soon as it is written; anything the next block prints
  // waits for it, so that the console reads as on one thread, where each
  // write comes first.
  buffer_writer writer(temporary, pool.size() > 1);
  long long buffer_number = 0;
  const auto report = [&buffer_number](size_t count) {
    os::console_print("Buffer %lld sorted (size=%lld).\n", ++buffer_number,
                      static_cast<long long>(count * sizeof(double)));
    os::console_flush();
  };
  filler.wait_for_writes(
      [&](const uint64_t* end) { writer.wait_written(static_cast<size_t>(end - block.data())); },
      [&] { writer.finish(); });
  int64_t written = 0;
  // A pass runs whenever the input has not ended, so an input that ends with
  // a line end gets one last pass that finds nothing and reports size 0.
  while (!all_read()) {
    size_t count = 0;
    // A block fills across the end of one input into the next.
    while (count < block.size() && !all_read()) {
      if (filler.at_end()) {
        text.emplace(*inputs[next_input++], text_buffer, pool, temporary_directory);
        filler.next_input(*text);
      }
      count += filler.fill(block.subspan(count));
    }
    // Sorting takes the whole block, and the last one's line comes first.
    writer.finish();
    if (count == 0) {
      report(0);
      continue;
    }
    // Each sorted piece goes to the writer at once, which writes the
    // pieces in order as they come.
    const std::span<uint64_t> keys = block.first(count);
    writer.start(keys, written, [&report, count] { report(count); });
    sort_keys_to_bits(
        keys, pool, [&writer](size_t first, size_t length) { writer.ready(first, length); }, flip);
    written += static_cast<int64_t>(count * sizeof(uint64_t));
  }
  writer.finish();
}

}  // namespace kelvane::sort
