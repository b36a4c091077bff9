#include "os/system_calls.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>

namespace kelvane::os {
namespace {

// open() is variadic, so it cannot sit in the table directly.
int open_file(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

ssize_t fill_random(void* data, size_t size) { return ::getrandom(data, size, 0); }

// The file keeps its size; only the pages go.
int punch_file_hole(int fd, off_t offset, off_t length) {
  return ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length);
}

constexpr system_calls kernel_calls{
    open_file, ::read,      ::write, ::pread,  ::pwrite,    ::close,          ::fstat,
    ::stat,    ::ftruncate, ::lseek, ::unlink, fill_random, ::pthread_create, punch_file_hole};

// Constant-initialised, so it points at the kernel's calls before any code
// runs, static initialisers included.
constinit std::atomic<const system_calls*> table_in_force{&kernel_calls};

}  // namespace

const system_calls& calls() { return *table_in_force.load(std::memory_order_acquire); }

const system_calls& real_calls() { return kernel_calls; }

replaced_system_calls::replaced_system_calls(const system_calls& table)
    : table_(table), previous_(table_in_force.exchange(&table_, std::memory_order_acq_rel)) {}

replaced_system_calls::~replaced_system_calls() {
  table_in_force.store(previous_, std::memory_order_release);
}

}  // namespace kelvane::os
