#include "run/thread_option.h"

#include <algorithm>

#include "os/processors.h"

namespace kelvane::run {

namespace {
constexpr std::string_view option_prefix = "--threads=";
}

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

thread_choice take_thread_option(int argc, const char* const* argv) {
  thread_choice choice;
  for (int i = 0; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (i == 0 || !argument.starts_with(option_prefix)) {
      choice.arguments.push_back(argv[i]);
      continue;
    }
    const std::string_view count_text = argument.substr(option_prefix.size());
    const std::optional<size_t> count = parse_thread_count(count_text);
    if (!count) {
      if (!choice.invalid) choice.invalid = std::string(count_text);
      continue;
    }
    choice.threads = *count;
  }
  return choice;
}

size_t default_threads() { return std::min(os::available_processors(), most_default_threads); }

size_t threads_to_run(size_t asked) { return std::min(asked, os::available_processors()); }

}  // namespace kelvane::run
