#include "sort/block_text.h"

#include <cstring>

namespace kelvane::sort {

block_text::block_text(os::file_handle& file, size_t buffer_size)
    : file_(file), buffer_(buffer_size < 16 ? 16 : buffer_size) {}

std::string_view block_text::whole_lines() const {
  if (last_line_end_ <= begin_) return {};
  return {buffer_.data() + begin_, last_line_end_ - begin_};
}

bool block_text::fill() {
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    last_line_end_ = last_line_end_ > begin_ ? last_line_end_ - begin_ : 0;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
  const size_t got = file_.read_some(buffer_.data() + end_, buffer_.size() - end_);
  if (got == 0) {
    ended_ = true;
    return false;
  }
  // Only the new bytes can hold a later LF.
  const char* const fresh = buffer_.data() + end_;
  end_ += got;
  for (const char* at = fresh + got; at != fresh; --at) {
    if (at[-1] == '\n') {
      last_line_end_ = static_cast<size_t>(at - buffer_.data());
      break;
    }
  }
  return true;
}

}  // namespace kelvane::sort
