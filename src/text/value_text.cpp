#include "text/value_text.h"

#include <charconv>

namespace kelvane::text {

size_t format_value_text(double value, char* out) {
  // General format with precision 6 is the C library's "%g" to the byte,
  // without its locale lookup and format parsing.
  const auto result =
      std::to_chars(out, out + value_text_capacity, value, std::chars_format::general, 6);
  return static_cast<size_t>(result.ptr - out);
}

size_t format_value_line(double value, char* out) {
  size_t length = format_value_text(value, out);
  // Lines end in CR LF on disk on every platform, so files compare byte for
  // byte wherever they were written.
  out[length++] = '\r';
  out[length++] = '\n';
  return length;
}

}  // namespace kelvane::text
