/*
 * Counts usable CPUs from the affinity mask, else those online, else answers 1.
 */
#include "os/processors.h"

#include <sched.h>
#include <unistd.h>

namespace kelvane::os {

size_t available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<size_t>(count);
  }
  // Reached, for one, when the kernel's mask is larger than cpu_set_t, which fails
  // sched_getaffinity with EINVAL.
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<size_t>(online) : 1;
}

}  // namespace kelvane::os
