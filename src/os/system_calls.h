// The seam between the tool and the kernel. Every file operation goes through
// this table, so a test can swap one entry for a fake that returns EINTR,
// a short count or an error on cue, and watch the caller cope.
#pragma once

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
  int (*ftruncate)(int fd, off_t length);
  int (*unlink)(const char* path);
  // Fills the buffer with random bytes for temporary names.
  ssize_t (*random_bytes)(void* data, size_t size);
};

// The table in force. Tests assign to its members and restore them after.
system_calls& calls();

// The real kernel calls, for restoring the table.
system_calls real_calls();

}  // namespace kelvane::os
