#include "sort/sort_file.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <span>

#include "os/console.h"
#include "os/temporary_file.h"
#include "sort/buffer_layout.h"
#include "sort/merge_buffers.h"
#include "sort/sort_blocks.h"
#include "sort/temporary_buffer_file.h"
#include "threads/worker_pool.h"

namespace kelvane::sort {

size_t default_text_bytes(size_t threads) { return std::clamp<size_t>(threads, 1, 16) << 20; }

namespace {

// Runs empty_output on a thread of its own, with the console held back until
// it has succeeded. finish() waits for it and rethrows its failure, if any,
// once the console writes again.
class emptying_beside {
 public:
  explicit emptying_beside(const std::function<void()>& empty_output) {
    os::hold_console();
    job_.emplace([&empty_output] {
      try {
        empty_output();
      } catch (...) {
        os::discard_console();
        throw;
      }
      os::release_console();
    });
  }
  ~emptying_beside() {
    try {
      finish();
    } catch (...) {
      // Another failure is in flight and is the one reported.
    }
  }
  emptying_beside(const emptying_beside&) = delete;
  emptying_beside& operator=(const emptying_beside&) = delete;

  void finish() {
    try {
      job_->wait();
    } catch (...) {
      os::release_console();
      throw;
    }
  }

 private:
  std::optional<threads::side_job> job_;
};

}  // namespace

void sort_file(os::file_handle& input, text::line_writer& output, const sort_settings& sizes,
               const std::function<void()>& empty_output) {
  std::optional<emptying_beside> emptying;
  if (empty_output && sizes.threads == 1) empty_output();
  if (empty_output && sizes.threads > 1) emptying.emplace(empty_output);

  std::optional<os::temporary_file> temporary;
  std::unique_ptr<uint64_t[]> values;
  const size_t capacity = static_cast<size_t>(block_capacity(sizes.block_size));
  const size_t text_bytes =
      sizes.text_bytes != 0 ? sizes.text_bytes : default_text_bytes(sizes.threads);
  std::optional<threads::worker_pool> pool;
  try {
    os::console_banner("Sorting...\n", sizes.block_size, sizes.file_size);
    temporary.emplace(create_temporary_buffer_file(sizes.output.temporary_directory));
    // One allocation serves as the block in the first phase and as the merge
    // windows in the second, so memory for values never exceeds block_size.
    // It is not zero-filled: a large block costs only the pages the input
    // fills. Values are held as their 64-bit patterns throughout (see
    // sort_keys.h).
    values = std::make_unique_for_overwrite<uint64_t[]>(capacity);
    pool.emplace(sizes.threads);
    sort_blocks(input, temporary->file(), {values.get(), capacity}, *pool,
                sizes.threads == 1 ? size_t{1} << 20 : text_bytes, sizes.output.order);
  } catch (...) {
    // On one thread the emptying came first, so a failure of it wins.
    if (emptying) emptying->finish();
    throw;
  }
  if (emptying) emptying->finish();
  merge_buffers(temporary->file(), output, sizes.block_size, {values.get(), capacity}, *pool,
                text_bytes, sizes.output);
}

}  // namespace kelvane::sort
