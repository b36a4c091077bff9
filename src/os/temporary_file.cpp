/*
 * Makes a file under a random name and keeps it registered for cleanup until it is removed.
 * create() installs the handlers before any file exists, then draws names until one is free. The
 * descriptor and its slot come back together from create_registered and pass into one object,
 * whose destructor closes the file and then removes it by slot.
 */
#include "os/temporary_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

#include <utility>

#include "os/signal_cleanup.h"
#include "os/system_calls.h"

namespace kelvane::os {
namespace {

std::string random_name() {
  unsigned char bytes[8] = {};
  size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = calls().random_bytes(bytes + filled, sizeof bytes - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw failure{file_role::temporary, file_action::make_unique_name, "", errno};
    }
    filled += static_cast<size_t>(got);
  }
  // 8 characters, 16 hex digits and ".tmp" make 28, so the name and its NUL fit in 32.
  char name[32];
  std::snprintf(name, sizeof name, "Kelvane-%02x%02x%02x%02x%02x%02x%02x%02x.tmp", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
  return name;
}

int create_exclusively(const char* name) {
  // O_EXCL makes the open fail with EEXIST when the name is taken, which create() answers with
  // another name.
  return calls().open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

int remove_file(const char* name) { return calls().unlink(name); }

}  // namespace

temporary_file temporary_file::create(const std::string& directory) {
  install_cleanup_handlers();
  // "/tmp" and "/tmp/" both give "/tmp/"; an empty directory adds nothing, so the name is relative
  // to the current one.
  const std::string prefix = directory.empty()          ? ""
                             : directory.ends_with('/') ? directory
                                                        : directory + "/";
  std::string name;
  for (int attempt = 0; attempt < temporary_name_tries; ++attempt) {
    name = prefix + random_name();
    const registered_file created = create_registered(name.c_str(), create_exclusively);
    if (created.descriptor < 0) {
      if (errno == EEXIST) continue;
      throw failure{file_role::temporary, file_action::create, name, errno};
    }
    return temporary_file(file_handle(created.descriptor, name, file_role::temporary),
                          created.slot);
  }
  throw failure{file_role::temporary, file_action::make_unique_name, name, EEXIST};
}

temporary_file::temporary_file(temporary_file&& other) noexcept
    : file_(std::move(other.file_)), slot_(std::exchange(other.slot_, -1)) {}

temporary_file::~temporary_file() {
  // A moved-from object holds slot -1 and must leave the file to its new owner.
  if (slot_ < 0) return;
  // Closing first matters on platforms that cannot remove open files; here it
  // also frees the descriptor before the name goes.
  file_ = file_handle();
  remove_registered(slot_, remove_file);
}

}  // namespace kelvane::os
