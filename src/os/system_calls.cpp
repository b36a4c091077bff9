#include "os/system_calls.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace kelvane::os {
namespace {

// open() is variadic, so it cannot sit in the table directly.
int open_file(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

ssize_t fill_random(void* data, size_t size) { return ::getrandom(data, size, 0); }

}  // namespace

system_calls real_calls() {
  return system_calls{open_file, ::read,  ::write,     ::pread,  ::pwrite,
                      ::close,   ::fstat, ::ftruncate, ::unlink, fill_random};
}

system_calls& calls() {
  static system_calls table = real_calls();
  return table;
}

}  // namespace kelvane::os
