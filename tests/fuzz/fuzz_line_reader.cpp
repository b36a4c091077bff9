// The line reader against a plain splitter, with the input arriving in chunks
// whose sizes the fuzzer picks, and a buffer size it picks too.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "os/system_calls.h"
#include "support/reference.h"
#include "support/scratch_directory.h"
#include "text/line_reader.h"

namespace {

std::vector<size_t> chunk_sizes;
size_t next_chunk = 0;

ssize_t chunked_read(int fd, void* data, size_t size) {
  const size_t chunk = chunk_sizes.empty() ? size : chunk_sizes[next_chunk++ % chunk_sizes.size()];
  return kelvane::os::real_calls().read(fd, data, chunk < size ? chunk : size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // First byte: the buffer size; next bytes up to a 0: chunk sizes.
  const size_t buffer_size = 16 + data[0];
  size_t at = 1;
  chunk_sizes.clear();
  while (at < size && data[at] != 0 && chunk_sizes.size() < 8) chunk_sizes.push_back(data[at++]);
  if (at < size) ++at;
  next_chunk = 0;
  const std::string input(reinterpret_cast<const char*>(data) + at, size - at);

  static kelvane::testing::scratch_directory scratch;
  kelvane::testing::write_file(scratch.file("in"), input);
  auto file = kelvane::os::open_for_reading(scratch.file("in"), kelvane::os::file_role::input);
  std::vector<std::string> lines;
  {
    kelvane::os::system_calls table = kelvane::os::real_calls();
    table.read = chunked_read;
    const kelvane::os::replaced_system_calls in_force(table);
    kelvane::text::line_reader reader(file, buffer_size);
    while (!reader.at_end()) lines.emplace_back(reader.next_line());
  }
  FUZZ_CHECK(lines == kelvane::testing::reference_lines(input));
  return 0;
}
