#include "os/file_limit.h"
#include "os/large_allocations.h"
#include "os/signal_cleanup.h"
#include "os/standard_descriptors.h"
#include "run/command_line.h"

int main(int argc, char** argv) {
  // Both come before any file is opened or written.
  if (!kelvane::os::open_closed_standard_descriptors()) return 1;
  kelvane::os::install_cleanup_handlers();
  kelvane::os::raise_open_file_limit();
  kelvane::os::keep_large_allocations_apart();
  return kelvane::run::run_command_line(argc, argv);
}
