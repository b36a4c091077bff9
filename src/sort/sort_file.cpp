#include "sort/sort_file.h"

#include <algorithm>
#include <memory>
#include <new>
#include <span>

#include "os/console.h"
#include "os/temporary_file.h"
#include "sort/buffer_layout.h"
#include "sort/merge_buffers.h"
#include "sort/sort_blocks.h"
#include "sort/temporary_buffer_file.h"
#include "sort/worker_pool.h"

namespace kelvane::sort {

size_t default_text_bytes(size_t threads) {
  return std::clamp<size_t>(threads, 1, 16) << 20;
}

void sort_file(os::file_handle& input, text::line_writer& output, const sort_sizes& sizes) {
  os::console_banner("Sorting...\n", sizes.block_size, sizes.file_size);
  os::temporary_file temporary = create_temporary_buffer_file();

  // One allocation serves as the block in the first phase and as the merge
  // windows in the second, so memory for values never exceeds block_size.
  // It is not zero-filled: a large block costs only the pages the input fills.
  const size_t capacity = static_cast<size_t>(block_capacity(sizes.block_size));
  const std::unique_ptr<uint64_t[]> values = std::make_unique_for_overwrite<uint64_t[]>(capacity);
  const std::span<uint64_t> memory(values.get(), capacity);
  const size_t text_bytes = sizes.text_bytes != 0 ? sizes.text_bytes : default_text_bytes(sizes.threads);

  worker_pool pool(sizes.threads);
  sort_blocks(input, temporary.file(), memory, pool, sizes.threads == 1 ? size_t{1} << 20 : text_bytes);
  merge_buffers(temporary.file(), output, sizes.block_size, memory, pool, text_bytes);
}

}  // namespace kelvane::sort
