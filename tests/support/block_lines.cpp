/*
 * Reads an input in two ways for comparison, through the real block reader and through the plain
 * reference functions, each giving values and console text. The first way can swap in system calls
 * that shorten reads, pass the input off as a pipe or refuse temporary files elsewhere. Those
 * replacements are plain functions, so their settings live in file-wide variables that are filled
 * before the table comes into force and shared by concurrent readings.
 */
#include "support/block_lines.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>

#include "os/console.h"
#include "os/file.h"
#include "os/system_calls.h"
#include "sort/block_text.h"
#include "sort/fill_block.h"
#include "sort/value_keys.h"
#include "support/reference.h"
#include "threads/worker_pool.h"

namespace kelvane::testing {
namespace {

std::atomic<size_t> most_bytes{0};

ssize_t limited_read(int fd, void* data, size_t size) {
  return os::real_calls().read(fd, data, std::min(size, most_bytes.load()));
}
ssize_t limited_pread(int fd, void* data, size_t size, off_t offset) {
  return os::real_calls().pread(fd, data, std::min(size, most_bytes.load()), offset);
}
// Every descriptor looks like a pipe's.
int fstat_as_pipe(int fd, struct stat* status) {
  const int result = os::real_calls().fstat(fd, status);
  // Only the file type bits change, so a regular file's 0100644 becomes 0010644 and the
  // permissions stay.
  if (result == 0) status->st_mode = (status->st_mode & ~mode_t{S_IFMT}) | S_IFIFO;
  return result;
}

// Temporary files only in the spill directory: a name without it is refused.
std::string spill_directory;
int open_in_spill_directory_only(const char* path, int flags, mode_t mode) {
  const std::string name = path;
  // The added slash keeps a sibling out: with /tmp/a given, /tmp/ab/Kelvane-1 is refused. Paths
  // without the prefix, such as a plainly named input, pass through.
  if (name.find("Kelvane-") != std::string::npos && !name.starts_with(spill_directory + "/")) {
    errno = EACCES;
    return -1;
  }
  return os::real_calls().open(path, flags, mode);
}

}  // namespace

read_lines read_as_block_sorting(const std::string& path, const line_reading& how) {
  read_lines lines;
  os::system_calls table = os::real_calls();
  // A limit of 0 must not be installed: each read would return 0 bytes, which means end of input.
  if (how.most_per_read > 0) {
    most_bytes = how.most_per_read;
    table.read = limited_read;
    table.pread = limited_pread;
  }
  if (!how.regular) table.fstat = fstat_as_pipe;
  if (!how.spill_directory.empty()) {
    spill_directory = how.spill_directory;
    ::mkdir(spill_directory.c_str(), 0700);
    table.open = open_in_spill_directory_only;
  }
  // Comes before the file is opened, and outlives file, pool and text, which are destroyed first.
  const os::replaced_system_calls in_force(table);
  auto file = os::open_for_reading(path, os::file_role::input);
  threads::worker_pool pool(how.threads);
  sort::block_text text(file, how.buffer_size, pool, how.spill_directory);
  sort::block_filler filler(text, pool);
  // A block far larger than any test input has lines, filled again and
  // again until the input ends, as block sorting fills it.
  std::vector<uint64_t> block(size_t{1} << 16);
  os::capture_console(&lines.console);
  try {
    while (!filler.at_end()) {
      const size_t count = filler.fill(block);
      for (size_t i = 0; i < count; ++i) lines.values.push_back(sort::value_of_key(block[i]));
    }
  } catch (...) {
    // The capture points into lines, which unwinding destroys, so it ends before the rethrow.
    os::capture_console(nullptr);
    throw;
  }
  os::capture_console(nullptr);
  // Empty again, or the spill file was left behind.
  if (!how.spill_directory.empty() && ::rmdir(how.spill_directory.c_str()) != 0) {
    lines.console += "[spill directory not empty]";
  }
  return lines;
}

read_lines read_as_reference(const std::string& bytes) {
  read_lines lines;
  for (const std::string& line : reference_lines(bytes)) {
    if (line.empty()) continue;
    if (const auto value = reference_to_double(line)) {
      lines.values.push_back(*value);
    } else {
      // c_str() cuts the message at the line's first NUL byte.
      lines.console += "Error: Invalid number  " + std::string(line.c_str()) + "\n";
    }
  }
  return lines;
}

}  // namespace kelvane::testing
