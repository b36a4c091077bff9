// The input's text as block sorting takes it: large reads into one buffer,
// handed out as runs of whole lines. Lines end at LF, a CR just before the
// LF belongs to the line end, and the text after the last LF is a last line
// once the input has ended.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "os/file.h"

namespace kelvane::sort {

class block_text {
 public:
  block_text(os::file_handle& file, size_t buffer_size);

  // The unread text up to and including its last LF; empty when no whole
  // line is buffered.
  std::string_view whole_lines() const;
  // All of the unread text, the last line's unterminated rest included.
  std::string_view unread() const { return {buffer_.data() + begin_, end_ - begin_}; }
  void consume(size_t bytes) { begin_ += bytes; }

  // Reads once more behind what is unread, moving it to the front first and
  // growing the buffer when a line fills it. Returns false, and sets ended(),
  // when the input has nothing more.
  bool fill();
  bool ended() const { return ended_; }

 private:
  os::file_handle& file_;
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  size_t last_line_end_ = 0;  // one past the last LF in the buffer, or begin_
  bool ended_ = false;
};

}  // namespace kelvane::sort
