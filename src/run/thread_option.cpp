#include "run/thread_option.h"

#include <algorithm>

#include "os/processors.h"

namespace kelvane::run {

std::optional<size_t> parse_thread_count(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Leading zeros leave a decimal number its value, however many there are;
  // past them, five digits are already more than the most threads.
  const size_t first_significant = text.find_first_not_of('0');
  if (first_significant == std::string_view::npos) return std::nullopt;
  const std::string_view digits = text.substr(first_significant);
  if (digits.size() > 4) return std::nullopt;
  size_t count = 0;
  for (const char c : digits) count = count * 10 + static_cast<size_t>(c - '0');
  if (count > most_threads) return std::nullopt;
  return count;
}

size_t default_threads() { return std::min(os::available_processors(), most_default_threads); }

size_t threads_to_run(size_t asked) { return std::min(asked, os::available_processors()); }

}  // namespace kelvane::run
