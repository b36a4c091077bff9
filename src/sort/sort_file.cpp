#include "sort/sort_file.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>

#include "os/console.h"
#include "os/temporary_file.h"
#include "sort/buffer_layout.h"
#include "sort/merge_buffers.h"
#include "sort/sort_blocks.h"
#include "sort/temporary_buffer_file.h"
#include "threads/pool_with_room.h"
#include "threads/worker_pool.h"

namespace kelvane::sort {

size_t default_text_bytes(size_t threads) { return std::clamp<size_t>(threads, 1, 16) << 20; }

namespace {

// Readies the output to be written again (os::file_handle::begin_rewrite:
// it may have to be emptied, which is slow for a large file) on a thread of
// its own, with the console held back until that has succeeded; on failure
// the console stays silent until the object goes, so that nothing the merge
// printed meanwhile comes before the failure's message.
class readying_beside {
 public:
  explicit readying_beside(os::file_handle& output) {
    os::hold_console();
    job_.emplace([&output] {
      try {
        output.begin_rewrite();
      } catch (...) {
        os::discard_console();
        throw;
      }
      os::release_console();
    });
  }
  ~readying_beside() {
    try {
      job_->wait();
    } catch (...) {
      // Another failure is in flight and is the one reported.
    }
    os::release_console();
  }
  readying_beside(const readying_beside&) = delete;
  readying_beside& operator=(const readying_beside&) = delete;

  // Waits for the readying and rethrows its failure, once.
  void wait() { job_->wait(); }

 private:
  std::optional<threads::side_job> job_;
};

// Room for what a run takes after its pool has started, beside the text:
// the stack of the thread that readies the output, and some slack.
constexpr size_t room_beside_text = size_t{2} << 20;

// The run's text, and what else it takes once its pool has started, is held
// while the threads start (threads/pool_with_room.h); one thread starts
// none, and its text is its own to find.
threads::worker_pool start_pool(size_t threads) {
  return threads::start_pool_with_room(
      threads, [](size_t count) { return default_text_bytes(count) + room_beside_text; });
}

}  // namespace

void sort_file(std::span<os::file_handle* const> inputs, text::line_writer& output,
               const sort_settings& sizes, os::file_handle* output_file) {
  const size_t capacity = static_cast<size_t>(block_capacity(sizes.block_size));
  os::console_banner("Sorting...\n", sizes.block_size, sizes.file_size);
  os::temporary_file temporary = create_temporary_buffer_file(sizes.output.temporary_directory);
  // One allocation serves as the block in the first phase and as the merge
  // windows in the second, so memory for values never exceeds block_size.
  // It is not zero-filled: a large block costs only the pages the input
  // fills. Values are held as their 64-bit patterns throughout (see
  // sort_keys.h).
  const auto values = std::make_unique_for_overwrite<uint64_t[]>(capacity);
  threads::worker_pool pool = start_pool(sizes.threads);
  // Text for the threads that started: a pool left smaller by the system
  // needs no more.
  const size_t text_bytes =
      sizes.text_bytes != 0 ? sizes.text_bytes : default_text_bytes(pool.size());
  sort_blocks(inputs, temporary.file(), {values.get(), capacity}, pool,
              pool.size() == 1 ? size_t{1} << 20 : text_bytes, sizes.output.order,
              sizes.output.temporary_directory);

  std::optional<readying_beside> readying;
  if (output_file != nullptr && pool.size() == 1) output_file->begin_rewrite();
  if (output_file != nullptr && pool.size() > 1) {
    readying.emplace(*output_file);
    output_file->hold_writes_until([&readying] { readying->wait(); });
  }
  // However the merge ends, no later write waits for a readying gone.
  const std::unique_ptr<os::file_handle, void (*)(os::file_handle*)> let_through(
      readying ? output_file : nullptr,
      [](os::file_handle* file) { file->hold_writes_until(nullptr); });
  try {
    merge_buffers(temporary.file(), output, sizes.block_size, {values.get(), capacity}, pool,
                  text_bytes, sizes.output);
  } catch (...) {
    // On one thread the readying came first, so a failure of it wins.
    if (readying) readying->wait();
    throw;
  }
  if (readying) readying->wait();
}

}  // namespace kelvane::sort
