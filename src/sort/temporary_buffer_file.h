// The temporary files of a sort run, each announced on the console by its
// name line as it is made.
#pragma once

#include <string>

#include "os/temporary_file.h"

namespace kelvane::sort {

// Creates a temporary file (os::temporary_file::create), in directory when
// one is given, and prints "NAME is safe to use as a temporary file.".
os::temporary_file create_temporary_buffer_file(const std::string& directory);

}  // namespace kelvane::sort
