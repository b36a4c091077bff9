#include "sort/invalid_lines.h"

#include <cstring>

#include "os/console.h"

namespace kelvane::sort {
namespace {

constexpr std::string_view head = "Error: Invalid number  ";

// Gathered messages go out once they reach this much.
constexpr size_t most_gathered = size_t{64} << 10;

// The text as "%s" prints it; cut tells whether a NUL byte ended it.
std::string_view as_printed(std::string_view text, bool& cut) {
  const void* nul = std::memchr(text.data(), '\0', text.size());
  cut = nul != nullptr;
  if (!cut) return text;
  return text.substr(0, static_cast<size_t>(static_cast<const char*>(nul) - text.data()));
}

}  // namespace

void invalid_line_messages::add(std::string_view line) {
  bool cut = false;
  const std::string_view printed = as_printed(line, cut);
  if (gathered_.size() + head.size() + printed.size() + 1 > most_gathered) flush();
  if (head.size() + printed.size() + 1 > most_gathered) {
    // A line of more than the gathered size goes out as it stands.
    invalid_line_in_parts message;
    message.add(printed);
    message.end();
    return;
  }
  gathered_.append(head).append(printed).push_back('\n');
}

void invalid_line_messages::flush() {
  if (gathered_.empty()) return;
  os::console_write(gathered_);
  gathered_.clear();
}

invalid_line_in_parts::invalid_line_in_parts() { os::console_write(head); }

void invalid_line_in_parts::add(std::string_view part) {
  if (cut_ || part.empty()) return;
  os::console_write(as_printed(part, cut_));
}

void invalid_line_in_parts::end() { os::console_write("\n"); }

}  // namespace kelvane::sort
