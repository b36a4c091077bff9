#include "os/standard_descriptors.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include "os/system_calls.h"

namespace kelvane::os {
namespace {

// Written once at start-up, before any thread, and only read afterwards.
bool closed_at_start[3] = {};

}  // namespace

bool open_closed_standard_descriptors() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    struct stat status {};
    if (calls().fstat(descriptor, &status) == 0 || errno != EBADF) continue;
    closed_at_start[descriptor] = true;
    // Every lower descriptor is open by now, so open() returns this one.
    const int opened = calls().open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY, 0);
    if (opened != descriptor) {
      if (opened >= 0) calls().close(opened);
      return false;
    }
  }
  return true;
}

bool was_closed_at_start(int descriptor) {
  return descriptor >= 0 && descriptor <= 2 && closed_at_start[descriptor];
}

}  // namespace kelvane::os
