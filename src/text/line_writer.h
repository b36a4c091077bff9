// Writes lines through one large buffer with large writes.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "os/file.h"

namespace kelvane::text {

class line_writer {
 public:
  explicit line_writer(os::file_handle& file, size_t buffer_size = size_t{1} << 20);

  // Writes text as it stands; the caller supplies any line end.
  void write_text(std::string_view text);
  // Writes a line's text and its end together: the buffer goes out before
  // a line that does not fit, as write_lines has it, unless the line is
  // longer than the whole buffer.
  void write_line(std::string_view text, std::string_view end);
  // Takes whole lines, each ending in LF, as if they came one at a time:
  // the buffer goes out before a line that does not fit, so every write
  // falls where those writes would, and a failing one fails after the same
  // lines. at_mark runs once for each offset in marks (ascending, each the
  // end of a line in lines), once that line is in the buffer and before the
  // buffer next goes out, as a step taken after that line's own write would.
  void write_lines(std::string_view lines, std::span<const size_t> marks,
                   const std::function<void()>& at_mark);
  // Sends everything buffered to the file.
  void flush();
  // Drops what is buffered, for a writer whose text is written again.
  void discard() { used_ = 0; }

 private:
  void make_room(size_t size) {
    if (capacity_ - used_ < size) flush();
  }

  os::file_handle& file_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_;
  size_t used_ = 0;
};

}  // namespace kelvane::text
