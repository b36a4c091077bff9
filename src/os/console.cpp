#include "os/console.h"

#include <cstdarg>
#include <cstdio>

namespace kelvane::os {
namespace {
std::string* capture_sink = nullptr;
}

void capture_console(std::string* sink) { capture_sink = sink; }

void console_write(std::string_view text) {
  if (capture_sink != nullptr) {
    capture_sink->append(text);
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

void console_flush() {
  if (capture_sink == nullptr) std::fflush(stdout);
}

}  // namespace kelvane::os
