#include "os/console.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace kelvane::os {
namespace {

// One lock for the sink and the stream, so that a message from any thread is
// written whole, and a capture begins or ends between messages.
struct console_state {
  std::mutex lock;
  std::string* capture_sink = nullptr;
};

console_state& console() {
  static console_state state;  // constant-initialised: no guard, no order
  return state;
}

}  // namespace

void capture_console(std::string* sink) {
  const std::lock_guard held(console().lock);
  console().capture_sink = sink;
}

void console_write(std::string_view text) {
  console_state& state = console();
  const std::lock_guard held(state.lock);
  if (state.capture_sink != nullptr) {
    state.capture_sink->append(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
}

void console_print(const char* format, ...) {
  // Most messages fit the stack buffer; one that names a long path is
  // formatted again into a string of its full length rather than cut.
  char text[256];
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (length < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(length) < sizeof text) {
    va_end(again);
    console_write(std::string_view(text, static_cast<size_t>(length)));
    return;
  }
  std::string long_text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(long_text.data(), long_text.size(), format, again);
  va_end(again);
  long_text.pop_back();
  console_write(long_text);
}

void console_banner(const char* first_line, int64_t block_size, int64_t file_size) {
  console_write(first_line);
  console_print("\nMemory block size is %lldMB, file size is %lldMB\n",
                static_cast<long long>(block_size / 1048576),
                static_cast<long long>(file_size / 1048576));
}

void console_flush() {
  console_state& state = console();
  const std::lock_guard held(state.lock);
  if (state.capture_sink == nullptr) std::fflush(stdout);
}

}  // namespace kelvane::os
