// How the C library places large allocations: the run's buffers (the block,
// the text buffers) are each made and freed a few times, and a capped
// address space (ulimit -v) must get back exactly what each freed.
#pragma once

namespace kelvane::os {

// Makes every allocation of 256 KiB or more a mapping of its own, given back
// whole when it is freed. By default the C library raises that threshold to
// the size of the last large block freed and serves the next ones from its
// heap, where a freed buffer can leave room that the next, slightly larger
// one does not fit, so that a run that fits a capped address space on one
// start fails on another. Called at start-up, before any thread starts.
void keep_large_allocations_apart();

}  // namespace kelvane::os
