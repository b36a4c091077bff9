// Fakes of the system's count of a file's pages in memory, for the
// system-call seam: all of them, or no count at all, as before Linux 6.5,
// which has no such call.
#pragma once

#include <cerrno>
#include <cstdint>

namespace kelvane::testing {

inline int all_pages_in_memory(int, uint64_t* pages) {
  *pages = uint64_t{1} << 40;
  return 0;
}

inline int no_page_count(int, uint64_t*) { return errno = ENOSYS, -1; }

}  // namespace kelvane::testing
