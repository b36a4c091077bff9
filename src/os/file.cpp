#include "os/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "os/system_calls.h"

namespace kelvane::os {

file_handle::file_handle(int descriptor, std::string path, file_role role)
    : descriptor_(descriptor), path_(std::move(path)), role_(role) {}

file_handle::file_handle(file_handle&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      path_(std::move(other.path_)),
      role_(other.role_) {}

file_handle& file_handle::operator=(file_handle&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) calls().close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    path_ = std::move(other.path_);
    role_ = other.role_;
  }
  return *this;
}

file_handle::~file_handle() {
  if (descriptor_ >= 0) calls().close(descriptor_);
}

void file_handle::fail(file_action action, int error_number) const {
  throw file_failure{role_, action, path_, error_number};
}

size_t file_handle::read_some(char* data, size_t size) {
  for (;;) {
    const ssize_t got = calls().read(descriptor_, data, size);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) fail(file_action::read, errno);
  }
}

void file_handle::write_all(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t put = calls().write(descriptor_, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      fail(file_action::write, errno);
    }
    // A write of 0 bytes for a non-empty request would loop for ever.
    if (put == 0) fail(file_action::write, ENOSPC);
    data += put;
    size -= static_cast<size_t>(put);
  }
}

void file_handle::read_exact_at(char* data, size_t size, int64_t offset) {
  while (size > 0) {
    const ssize_t got = calls().pread(descriptor_, data, size, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      fail(file_action::read, errno);
    }
    // The file is shorter than its own size said: someone truncated it.
    if (got == 0) fail(file_action::read, EIO);
    data += got;
    size -= static_cast<size_t>(got);
    offset += got;
  }
}

void file_handle::write_all_at(const char* data, size_t size, int64_t offset) {
  while (size > 0) {
    const ssize_t put = calls().pwrite(descriptor_, data, size, static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      fail(file_action::write, errno);
    }
    if (put == 0) fail(file_action::write, ENOSPC);
    data += put;
    size -= static_cast<size_t>(put);
    offset += put;
  }
}

int64_t file_handle::size() const {
  struct stat status {};
  if (::fstat(descriptor_, &status) != 0) fail(file_action::read, errno);
  return static_cast<int64_t>(status.st_size);
}

void file_handle::close() {
  if (descriptor_ < 0) return;
  const int descriptor = std::exchange(descriptor_, -1);
  // After close() the descriptor is gone even when it reports an error
  // (EINTR included), so it is never retried.
  if (calls().close(descriptor) != 0) fail(file_action::write, errno);
}

std::optional<file_handle> open_for_reading(const std::string& path, file_role role) {
  const int descriptor = calls().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (descriptor < 0) return std::nullopt;
  file_handle file(descriptor, path, role);
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode)) return std::nullopt;
  return file;
}

std::optional<file_handle> create_for_writing(const std::string& path, file_role role) {
  const int descriptor =
      calls().open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (descriptor < 0) return std::nullopt;
  return file_handle(descriptor, path, role);
}

bool same_existing_file(const std::string& first, const std::string& second) {
  struct stat a {};
  struct stat b {};
  if (::stat(first.c_str(), &a) != 0 || ::stat(second.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool names_open_file(const std::string& path, const file_handle& file) {
  struct stat a {};
  struct stat b {};
  if (::stat(path.c_str(), &a) != 0 || ::fstat(file.descriptor(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace kelvane::os
