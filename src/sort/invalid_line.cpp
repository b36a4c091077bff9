#include "sort/invalid_line.h"

#include <cstring>

#include "os/console.h"

namespace kelvane::sort {

void report_invalid_number(std::string_view line) {
  // The message prints the line as "%s" would, which ends at a NUL byte.
  const void* nul = std::memchr(line.data(), '\0', line.size());
  if (nul != nullptr) {
    line = line.substr(0, static_cast<size_t>(static_cast<const char*>(nul) - line.data()));
  }
  os::console_write("Error: Invalid number  ");
  os::console_write(line);
  os::console_write("\n");
}

}  // namespace kelvane::sort
