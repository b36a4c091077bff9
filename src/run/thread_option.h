// The thread count: "--threads=N" anywhere on the command line, taken out
// before the other arguments are read, so that they keep their places and
// meanings. By default, the processors the process may run on.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::run {

inline constexpr size_t most_threads = 1024;

// Past this many threads the measured sort of a large file got no faster.
inline constexpr size_t most_default_threads = 16;

struct thread_choice {
  std::vector<const char*> arguments;  // argv without the thread options
  size_t threads = 0;                  // 0 when no option was given
  std::optional<std::string> invalid;  // the text of a malformed N
};

// N is a decimal number from 1 to 1024, digits only.
std::optional<size_t> parse_thread_count(std::string_view text);

// Takes every "--threads=N" out of argv; the last one counts, and the first
// malformed one is reported.
thread_choice take_thread_option(int argc, const char* const* argv);

// The count when none is given.
size_t default_threads();

// The threads a run uses when asked for this many: no more than the
// processors the process may run on. More would only take turns on them,
// and every job of the pool would wait for each of them to have its turn.
size_t threads_to_run(size_t asked);

}  // namespace kelvane::run
