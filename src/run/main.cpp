#include "os/temporary_file.h"
#include "run/command_line.h"

int main(int argc, char** argv) {
  kelvane::os::install_cleanup_handlers();
  return kelvane::run::run_command_line(argc, argv);
}
