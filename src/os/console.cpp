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
  char text[1024];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (length < 0) return;
  const size_t kept = static_cast<size_t>(length) < sizeof text ? static_cast<size_t>(length)
                                                                 : sizeof text - 1;
  console_write(std::string_view(text, kept));
}

void console_flush() {
  if (capture_sink == nullptr) std::fflush(stdout);
}

}  // namespace kelvane::os
