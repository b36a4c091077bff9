#include "sort/temporary_buffer_file.h"

#include "os/console.h"

namespace kelvane::sort {

os::temporary_file create_temporary_buffer_file() {
  os::temporary_file temporary = os::temporary_file::create();
  os::console_print("%s is safe to use as a temporary file.\n", temporary.name().c_str());
  os::console_flush();
  return temporary;
}

}  // namespace kelvane::sort
