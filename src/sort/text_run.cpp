/*
 * Steps through one sorted input value by value, checking each against the one before. next takes
 * a line straight from the buffer when it is there whole and otherwise has take_long_line read it
 * in parts; both paths meet at the key comparison. A held line is consumed only by the following
 * call of next, a long one while it is read, so copy_text must fetch that one again.
 */
#include "sort/text_run.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <utility>

#include "sort/invalid_lines.h"
#include "sort/streamed_line.h"
#include "text/line_end.h"
#include "text/number_scan.h"
#include "text/to_double.h"

namespace kelvane::sort {
namespace {

// A long line's text is read again through a buffer of this size.
constexpr size_t replay_bytes = size_t{64} << 10;

}  // namespace

text_run::text_run(os::file_handle& file, size_t buffer_size, threads::worker_pool& pool,
                   value_order order, bool strictly, os::file_action out_of_order,
                   std::string spill_directory)
    : text_(file, buffer_size, pool, spill_directory),
      order_(order),
      strictly_(strictly),
      out_of_order_(out_of_order),
      spill_directory_(std::move(spill_directory)) {}

bool text_run::next() {
  // Zero on the first call and after a long line, which has already been consumed.
  text_.consume(held_length_);
  held_ = {};
  held_length_ = 0;
  long_ = false;
  spill_.reset();
  for (;;) {
    std::optional<double> value;
    const std::string_view lines = text_.whole_lines();
    if (!lines.empty()) {
      const char* const end = text::find_line_end(lines.data(), lines.data() + lines.size());
      const auto length = static_cast<size_t>(end - lines.data());
      const std::string_view line = text::line_before_end(lines.substr(0, length));
      ++line_;
      // CR LF alone is empty too: length is 1 and 2 bytes are consumed.
      if (line.empty()) {
        text_.consume(length + 1);
        continue;
      }
      value = text::parse_double(line);
      if (!value) {
        invalid_line_messages message;
        message.add(line);
        message.flush();
        text_.consume(length + 1);
        continue;
      }
      held_ = line;
      held_length_ = length + 1;
    } else {
      // Falls through once the buffer is full or nothing more comes, so a short last line without
      // LF is also taken as a long one.
      if (!text_.ended() && text_.has_room() && text_.fill()) continue;
      if (text_.ended() && text_.unread().empty()) return false;
      ++line_;
      value = take_long_line();
      if (!value) continue;
    }
    const auto bits = std::bit_cast<uint64_t>(*value);
    // Strictly, -0 and 0 share a key, so one after the other fails. Otherwise 0 then -0 fails
    // under ascending, where key 0x8000000000000000 is followed by 0x7fffffffffffffff, but passes
    // with zeros tied.
    const uint64_t key = strictly_ ? equality_key(bits, order_) : merge_key(bits, order_);
    if (!first_ && (key < key_ || (strictly_ && key == key_))) {
      throw os::failure{os::file_role::input, out_of_order_, text_.input().path(), 0, 0, 0, line_,
                        shown_text()};
    }
    first_ = false;
    bits_ = bits;
    key_ = key;
    return true;
  }
}

std::optional<double> text_run::take_long_line() {
  text::number_scan scan;
  long_ = true;
  long_start_ = text_.offset_of_unread();
  long_length_ = 0;
  for (;;) {
    const line_part taken = front_line_part(text_);
    const std::string_view part = taken.text;
    if (!scan.settled()) scan.take(part);
    // Goes on after the number has settled, since copy_text owes the whole line, and comes before
    // consume gives up the bytes of part.
    if (!text_.rereadable() && !part.empty()) {
      if (!spill_) spill_.emplace(os::temporary_file::create(spill_directory_));
      spill_->file().write_all_at(part.data(), part.size(), long_length_);
    }
    long_length_ += static_cast<int64_t>(part.size());
    text_.consume(taken.consumed);
    if (taken.ends) break;
    text_.fill();
  }
  const std::optional<double> value = scan.finish();
  if (!value) {
    invalid_line_in_parts message;
    copy_text([&](std::string_view part) { message.add(part); });
    message.end();
    // Cleared only after copy_text has used it; left set, it would make a held line that next
    // takes afterwards look long.
    long_ = false;
    spill_.reset();
  }
  return value;
}

void text_run::copy_text(const std::function<void(std::string_view)>& sink) {
  if (!long_) {
    sink(held_);
    return;
  }
  os::file_handle& from = spill_ ? spill_->file() : text_.input();
  const int64_t base = spill_ ? 0 : long_start_;
  const auto chunk = std::make_unique_for_overwrite<char[]>(
      std::min(replay_bytes, size_t{1} + static_cast<size_t>(long_length_)));
  // A text of 100000 bytes is handed over as 65536 and then 34464.
  for (int64_t done = 0; done < long_length_;) {
    const auto size = static_cast<size_t>(std::min<int64_t>(replay_bytes, long_length_ - done));
    from.read_exact_at(chunk.get(), size, base + done);
    sink({chunk.get(), size});
    done += static_cast<int64_t>(size);
  }
}

std::string text_run::shown_text() {
  if (!long_) return std::string(held_);
  std::string shown;
  const size_t most = text_.capacity();
  copy_text([&](std::string_view part) {
    if (shown.size() < most) shown.append(part.substr(0, most - shown.size()));
  });
  return shown;
}

}  // namespace kelvane::sort
