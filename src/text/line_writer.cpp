#include "text/line_writer.h"

#include <cstring>

namespace kelvane::text {

line_writer::line_writer(os::file_handle& file, size_t buffer_size)
    : file_(file),
      buffer_(new char[buffer_size < 64 ? 64 : buffer_size]),
      capacity_(buffer_size < 64 ? 64 : buffer_size) {}

void line_writer::write_text(std::string_view text) {
  if (text.size() > capacity_) {
    flush();
    file_.write_all(text.data(), text.size());
    return;
  }
  make_room(text.size());
  std::memcpy(buffer_.get() + used_, text.data(), text.size());
  used_ += text.size();
}

void line_writer::write_line(std::string_view text, std::string_view end) {
  if (text.size() + end.size() > capacity_) {
    write_text(text);
    write_text(end);
    return;
  }
  make_room(text.size() + end.size());
  std::memcpy(buffer_.get() + used_, text.data(), text.size());
  std::memcpy(buffer_.get() + used_ + text.size(), end.data(), end.size());
  used_ += text.size() + end.size();
}

void line_writer::write_lines(std::string_view lines, std::span<const size_t> marks,
                              const std::function<void()>& at_mark) {
  auto mark = marks.begin();
  for (size_t at = 0; at < lines.size();) {
    const size_t room = capacity_ - used_;
    size_t cut = lines.size();
    if (cut - at > room) {
      const size_t last_end = room == 0 ? std::string_view::npos : lines.rfind('\n', at + room - 1);
      cut = last_end != std::string_view::npos && last_end >= at ? last_end + 1 : at;
      // A line longer than the whole buffer goes out in buffer-sized parts.
      if (cut == at && used_ == 0) cut = at + room;
    }
    std::memcpy(buffer_.get() + used_, lines.data() + at, cut - at);
    used_ += cut - at;
    for (; mark != marks.end() && *mark <= cut; ++mark) at_mark();
    at = cut;
    if (at < lines.size()) flush();
  }
}

void line_writer::flush() {
  if (used_ == 0) return;
  // The buffer counts as sent even if the write fails, since the failure
  // ends the run and a later flush must not send the same bytes again.
  const size_t size = used_;
  used_ = 0;
  file_.write_all(buffer_.get(), size);
}

}  // namespace kelvane::text
