#include "os/large_allocations.h"

#include <malloc.h>

namespace kelvane::os {

void keep_large_allocations_apart() {
  // Setting the threshold turns its adjustment off; failing, it leaves the
  // default, which only makes a capped address space less predictable.
  ::mallopt(M_MMAP_THRESHOLD, 256 << 10);
}

}  // namespace kelvane::os
