#include "text/line_reader.h"

#include <cstring>

#include "text/line_end.h"

namespace kelvane::text {

line_reader::line_reader(os::file_handle& file, size_t buffer_size)
    : file_(file), buffer_(buffer_size < 16 ? 16 : buffer_size) {}

bool line_reader::fill() {
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
  const size_t got = file_.read_some(buffer_.data() + end_, buffer_.size() - end_);
  end_ += got;
  return got > 0;
}

std::string_view line_reader::next_line() {
  // Bytes already searched for LF, counted from begin_, so that a long line
  // that takes several reads is not searched again from its start.
  size_t searched = 0;
  for (;;) {
    const char* start = buffer_.data() + begin_;
    const size_t available = end_ - begin_;
    const char* found = find_line_end(start + searched, start + available);
    if (found != nullptr) {
      const auto length = static_cast<size_t>(found - start);
      begin_ += length + 1;
      return line_before_end({start, length});
    }
    searched = available;
    if (!fill()) {
      // No LF before the end: what is left, possibly nothing, is the last
      // line, and a CR at its end is text, not a line end.
      at_end_ = true;
      const std::string_view rest(buffer_.data() + begin_, end_ - begin_);
      begin_ = end_;
      return rest;
    }
  }
}

}  // namespace kelvane::text
