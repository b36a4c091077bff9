#include "sort/sort_blocks.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "os/console.h"
#include "sort/block_text.h"
#include "sort/fill_block.h"
#include "sort/sort_keys.h"

namespace kelvane::sort {
namespace {

// The writes of a block's sorted pieces, one at a time: the kernel takes a
// file's writes one at a time anyway, and a thread that finds another one
// writing leaves its piece to it and sorts on, instead of waiting its turn.
class one_writer {
 public:
  explicit one_writer(std::function<void(size_t first, size_t count)> write)
      : write_(std::move(write)) {}

  void write(size_t first, size_t count) {
    std::unique_lock lock(mutex_);
    waiting_.push_back({first, count});
    if (writing_) return;
    writing_ = true;
    while (!waiting_.empty()) {
      const auto [from, length] = waiting_.back();
      waiting_.pop_back();
      lock.unlock();
      try {
        write_(from, length);
      } catch (...) {
        lock.lock();
        writing_ = false;
        throw;
      }
      lock.lock();
    }
    writing_ = false;
  }

 private:
  std::function<void(size_t, size_t)> write_;
  std::mutex mutex_;
  std::vector<std::pair<size_t, size_t>> waiting_;
  bool writing_ = false;
};

}  // namespace

void sort_blocks(std::span<os::file_handle* const> inputs, os::file_handle& temporary,
                 std::span<uint64_t> block, threads::worker_pool& pool, size_t text_buffer,
                 value_order order, const std::string& temporary_directory) {
  const bool descending = order == value_order::descending;
  // One input's text at a time, so that many inputs take the memory of one.
  std::optional<block_text> text(std::in_place, *inputs.front(), text_buffer, pool,
                                 temporary_directory);
  block_filler filler(*text, pool);
  size_t next_input = 1;
  const auto all_read = [&] { return filler.at_end() && next_input == inputs.size(); };
  long long buffer_number = 0;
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
    if (count > 0) {
      const std::span<uint64_t> keys = block.first(count);
      // Each sorted piece is written at its place while later ones are still
      // being sorted.
      one_writer writer([&](size_t first, size_t length) {
        // Equal keys are equal bits, so a piece read back to front is the
        // descending order of its values, ties and all.
        const size_t at = descending ? count - first - length : first;
        temporary.write_all_at(reinterpret_cast<const char*>(keys.data() + first),
                               length * sizeof(uint64_t),
                               written + static_cast<int64_t>(at * sizeof(uint64_t)));
      });
      sort_keys_to_bits(keys, pool, [&](size_t first, size_t length) {
        if (descending)
          std::reverse(keys.begin() + static_cast<std::ptrdiff_t>(first),
                       keys.begin() + static_cast<std::ptrdiff_t>(first + length));
        writer.write(first, length);
      });
      written += static_cast<int64_t>(count * sizeof(uint64_t));
    }
    ++buffer_number;
    os::console_print("Buffer %lld sorted (size=%lld).\n", buffer_number,
                      static_cast<long long>(count * sizeof(double)));
    os::console_flush();
  }
}

}  // namespace kelvane::sort
