// The seam between the tool and the kernel. Every file operation goes through
// this table, so a test can put in force a table whose entries return EINTR,
// a short count or an error on cue, and watch the caller cope.
//
// A table never changes once in force: a test puts a whole new one in place
// with one atomic store, and any thread reading the table meanwhile sees the
// old one or the new one, never a mixture. Tests replace it only between runs.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace kelvane::os {

struct system_calls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* data, size_t size);
  ssize_t (*write)(int fd, const void* data, size_t size);
  ssize_t (*pread)(int fd, void* data, size_t size, off_t offset);
  ssize_t (*pwrite)(int fd, const void* data, size_t size, off_t offset);
  int (*close)(int fd);
  int (*fstat)(int fd, struct stat* status);
  int (*stat)(const char* path, struct stat* status);
  int (*ftruncate)(int fd, off_t length);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*unlink)(const char* path);
  // Fills the buffer with random bytes for temporary names.
  ssize_t (*random_bytes)(void* data, size_t size);
  // Starts a thread, as pthread_create does: 0, or the error number.
  int (*create_thread)(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                       void* argument);
  // Frees a byte range of a file: what it held reads as zeros after.
  int (*punch_hole)(int fd, off_t offset, off_t length);
  // Counts the file's pages that are in memory, as cachestat(2) does: 0, or
  // -1 with errno set (ENOSYS before Linux 6.5).
  int (*cached_pages)(int fd, uint64_t* pages);
};

// The table in force.
const system_calls& calls();

// The real kernel calls, for a test to start its own table from.
const system_calls& real_calls();

// For tests: puts a copy of table in force for the object's lifetime, and
// the table that was in force back after it.
class replaced_system_calls {
 public:
  explicit replaced_system_calls(const system_calls& table);
  ~replaced_system_calls();
  replaced_system_calls(const replaced_system_calls&) = delete;
  replaced_system_calls& operator=(const replaced_system_calls&) = delete;

 private:
  system_calls table_;
  const system_calls* previous_;
};

}  // namespace kelvane::os
