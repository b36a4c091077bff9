// Reads the lines of a file one at a time through a buffer of its own, as a
// merge of sorted files takes them: each input's current line is held until
// it is written. Lines end as text/line_end.h has it. Lines may be of any
// length: one that does not fit grows the buffer.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "os/file.h"

namespace kelvane::text {

class line_reader {
 public:
  explicit line_reader(os::file_handle& file, size_t buffer_size = size_t{1} << 20);

  // The next line's text, valid until the next call. A call that meets the
  // end of the file sets at_end(): either it took a last line that has no
  // line end, or it found nothing left and returns an empty line.
  std::string_view next_line();
  bool at_end() const { return at_end_; }

 private:
  // Moves the unread tail to the front and reads more behind it; false when
  // the file has ended.
  bool fill();

  os::file_handle& file_;
  std::vector<char> buffer_;
  size_t begin_ = 0;  // first unread byte
  size_t end_ = 0;    // one past the last byte read
  bool at_end_ = false;
};

}  // namespace kelvane::text
