#include "sort/streamed_line.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>

#include "os/temporary_file.h"
#include "sort/invalid_lines.h"
#include "text/line_end.h"
#include "text/number_scan.h"

namespace kelvane::sort {
namespace {

// Text read again for a message goes through a buffer of this size.
constexpr size_t replay_bytes = size_t{64} << 10;

// The line's text taken while its number was still open: all of it blanks,
// signs, digits, a point and an exponent, and all of it gone from the text
// buffer, but needed again should the line prove to be no number.
class line_so_far {
 public:
  explicit line_so_far(block_text& text) : text_(text), start_(text.offset_of_unread()) {}

  // Notes a part of the line that is about to be consumed.
  void keep(std::string_view part) {
    if (!text_.rereadable() && !part.empty()) {
      if (!spill_) spill_.emplace(os::temporary_file::create(text_.spill_directory()));
      spill_->file().write_all_at(part.data(), part.size(), length_);
    }
    length_ += static_cast<int64_t>(part.size());
  }

  // Adds what was kept to the message.
  void replay(invalid_line_in_parts& message) {
    if (length_ == 0) return;
    const auto chunk = std::make_unique_for_overwrite<char[]>(
        std::min(replay_bytes, static_cast<size_t>(length_)));
    os::file_handle& from = spill_ ? spill_->file() : text_.input();
    const int64_t base = spill_ ? 0 : start_;
    for (int64_t done = 0; done < length_;) {
      const auto size = static_cast<size_t>(std::min<int64_t>(replay_bytes, length_ - done));
      from.read_exact_at(chunk.get(), size, base + done);
      message.add({chunk.get(), size});
      done += static_cast<int64_t>(size);
    }
  }

 private:
  block_text& text_;
  int64_t start_;  // where the line starts in the input
  int64_t length_ = 0;
  std::optional<os::temporary_file> spill_;
};

}  // namespace

line_part front_line_part(const block_text& text) {
  const std::string_view unread = text.unread();
  const char* const line_end = text::find_line_end(unread.data(), unread.data() + unread.size());
  if (line_end != nullptr) {
    const auto length = static_cast<size_t>(line_end - unread.data());
    return {text::line_before_end(unread.substr(0, length)), length + 1, true, true};
  }
  const std::string_view part =
      text.ended() ? unread : unread.substr(0, text::settled_line_text(unread));
  return {part, part.size(), text.ended(), false};
}

std::optional<double> read_streamed_line(block_text& text, bool& last_line) {
  text::number_scan scan;
  line_so_far so_far(text);
  std::optional<invalid_line_in_parts> message;
  std::optional<double> value;
  bool settled = false;
  for (;;) {
    const line_part taken = front_line_part(text);
    const std::string_view part = taken.text;
    if (!settled) {
      scan.take(part);
      settled = scan.settled() || taken.ends;
      if (settled) {
        value = scan.finish();
        if (!value) {
          message.emplace();
          so_far.replay(*message);
        }
      } else {
        so_far.keep(part);
      }
    }
    if (message) message->add(part);
    text.consume(taken.consumed);
    if (taken.ends) {
      if (message) message->end();
      last_line = !taken.by_line_end;
      return value;
    }
    // With less than one byte unread there is room; at the input's end the
    // next round takes what is left as the line's last part.
    text.fill();
  }
}

}  // namespace kelvane::sort
