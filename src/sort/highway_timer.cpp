// Highway's shared library measures its timer's resolution when it is
// loaded, for its benchmarking functions, which nothing here calls: 65536
// pairs of timer reads, 4 ms of every run on this machine, a run of 102 MB
// taking 130 ms. Its call goes through the dynamic linker, so this
// definition in the executable, found first, answers it instead. Linked
// into the executable only: the library's own, unchanged, stays with every
// other program. Where a later Highway names the function otherwise, this
// one is simply never called.
#include <cstdint>

namespace hwy::platform {

// A resolution of one tick: the finest there is, so that nothing that
// might read it waits longer than its own measurements make it.
uint64_t TimerResolution();
uint64_t TimerResolution() { return 1; }

}  // namespace hwy::platform
