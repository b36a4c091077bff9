// The merge's progress on the console: a dot after every values_per_dot
// values written to the output, flushed at once. One definition for the
// one-thread merge and the threaded one, whose consoles must be the same.
#pragma once

#include <cstdint>

#include "os/console.h"

namespace kelvane::sort {

inline constexpr int64_t values_per_dot = 100000;

inline void print_progress_dot() {
  os::console_write(".");
  os::console_flush();
}

}  // namespace kelvane::sort
