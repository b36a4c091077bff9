#include "os/system_calls.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/syscall.h>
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

// cachestat(2) has no wrapper in the C library, and older kernel headers do
// not name it; its number is the same on every architecture.
#ifdef __NR_cachestat
constexpr long cachestat_call = __NR_cachestat;
#else
constexpr long cachestat_call = 451;
#endif

int count_cached_pages(int fd, uint64_t* pages) {
  struct {
    uint64_t offset = 0;
    uint64_t length = 0;  // to the end of the file
  } range;
  struct {
    uint64_t cached, dirty, writeback, evicted, recently_evicted;
  } status{};
  if (::syscall(cachestat_call, fd, &range, &status, 0) != 0) return -1;
  *pages = status.cached;
  return 0;
}

constexpr system_calls kernel_calls{
    open_file, ::read,      ::write,          ::pread,         ::pwrite,
    ::close,   ::fstat,     ::stat,           ::ftruncate,     ::lseek,
    ::unlink,  fill_random, ::pthread_create, punch_file_hole, count_cached_pages};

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
