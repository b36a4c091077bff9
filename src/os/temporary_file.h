// A temporary file, in the current directory or another, that nobody else
// can have made or swapped: it is created exclusively under a fresh random name, owner read and
// write only, and kept open read-write for its whole life, never reopened by
// name. It is removed when its owner goes out of scope, on every path, and by
// the signal handler when a terminating signal ends the process, whichever
// thread the signal reaches (signal_cleanup.h).
#pragma once

#include <string>

#include "os/file.h"

namespace kelvane::os {

class temporary_file {
 public:
  // Throws os::failure: make_unique_name when every try met an existing
  // name, create for any other failure. In directory when one is given; its
  // name then starts with the directory.
  static temporary_file create(const std::string& directory = "");

  temporary_file(temporary_file&& other) noexcept;
  temporary_file& operator=(temporary_file&&) = delete;
  temporary_file(const temporary_file&) = delete;
  temporary_file& operator=(const temporary_file&) = delete;
  ~temporary_file();

  file_handle& file() { return file_; }
  const std::string& name() const { return file_.path(); }

 private:
  temporary_file(file_handle file, int slot) : file_(std::move(file)), slot_(slot) {}

  file_handle file_;
  int slot_ = -1;
};

// How many names create() tries before it gives up on finding a free one.
inline constexpr int temporary_name_tries = 100;

}  // namespace kelvane::os
