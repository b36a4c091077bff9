#include "sort/sort_file.h"

#include <memory>
#include <new>
#include <span>

#include "os/console.h"
#include "os/temporary_file.h"
#include "sort/buffer_layout.h"
#include "sort/merge_buffers.h"
#include "sort/sort_blocks.h"
#include "text/line_reader.h"

namespace kelvane::sort {

void sort_file(os::file_handle& input, text::line_writer& output, const sort_sizes& sizes) {
  os::console_write("Sorting...\n");
  os::console_print("\nMemory block size is %lldMB, file size is %lldMB\n",
                    static_cast<long long>(sizes.block_size / 1048576),
                    static_cast<long long>(sizes.file_size / 1048576));
  os::temporary_file temporary = os::temporary_file::create();
  os::console_print("%s is safe to use as a temporary file.\n", temporary.name().c_str());
  os::console_flush();

  // One allocation serves as the block in the first phase and as the merge
  // windows in the second, so memory for values never exceeds block_size.
  // It is not zero-filled: a large block costs only the pages the input fills.
  const size_t capacity = static_cast<size_t>(block_capacity(sizes.block_size));
  // Values are held as their 64-bit patterns throughout (see sort_keys.h).
  const std::unique_ptr<uint64_t[]> values = std::make_unique_for_overwrite<uint64_t[]>(capacity);
  const std::span<uint64_t> memory(values.get(), capacity);

  text::line_reader reader(input);
  sort_blocks(reader, temporary.file(), memory);
  merge_buffers(temporary.file(), output, sizes.block_size, memory);
}

}  // namespace kelvane::sort
