/*
 * The file is made first, since the line prints its name, and the console is flushed before the
 * caller gets it.
 */
#include "sort/temporary_buffer_file.h"

#include "os/console.h"

namespace kelvane::sort {

os::temporary_file create_temporary_buffer_file(const std::string& directory) {
  os::temporary_file temporary = os::temporary_file::create(directory);
  os::console_print("%s is safe to use as a temporary file.\n", temporary.name().c_str());
  os::console_flush();
  return temporary;
}

}  // namespace kelvane::sort
