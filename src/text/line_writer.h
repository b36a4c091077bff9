// Writes value lines through one large buffer with large writes. Sorted
// output repeats values, so a value bitwise equal to the one before reuses
// the text already formatted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "os/file.h"
#include "text/value_text.h"

namespace kelvane::text {

class line_writer {
 public:
  explicit line_writer(os::file_handle& file, size_t buffer_size = size_t{1} << 20);

  void write_value(double value);
  // Writes text as it stands; the caller supplies any line end.
  void write_text(std::string_view text);
  // Sends what is buffered, then text, straight to the file: for text that
  // was put together elsewhere and would only be copied here.
  void write_unbuffered(std::string_view text);
  // Sends everything buffered to the file.
  void flush();

 private:
  void make_room(size_t size) {
    if (capacity_ - used_ < size) flush();
  }

  os::file_handle& file_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_;
  size_t used_ = 0;
  uint64_t last_bits_ = 0;
  char last_line_[value_text_capacity];
  size_t last_length_ = 0;
};

}  // namespace kelvane::text
