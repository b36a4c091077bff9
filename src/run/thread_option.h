// The thread count of "--threads=N" (run_options.h), and the count when
// none is given: the processors the process may run on.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace kelvane::run {

inline constexpr size_t most_threads = 1024;

// Past this many threads the measured sort of a large file got no faster.
inline constexpr size_t most_default_threads = 16;

// N is a decimal number from 1 to 1024, digits only.
std::optional<size_t> parse_thread_count(std::string_view text);

// The count when none is given.
size_t default_threads();

// The threads a run uses when asked for this many: no more than the
// processors the process may run on. More would only take turns on them,
// and every job of the pool would wait for each of them to have its turn.
size_t threads_to_run(size_t asked);

}  // namespace kelvane::run
