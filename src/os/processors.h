// How many processors the process may run on.
#pragma once

#include <cstddef>

namespace kelvane::os {

// The CPUs in the process's affinity mask (taskset, cgroups' cpusets), at
// least 1.
size_t available_processors();

}  // namespace kelvane::os
