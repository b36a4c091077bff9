#include "sort/text_run.h"

#include <bit>
#include <optional>
#include <string>

#include "sort/invalid_lines.h"
#include "text/to_double.h"

namespace kelvane::sort {

text_run::text_run(os::file_handle& file, size_t buffer_size, value_order order, bool strictly,
                   os::file_action out_of_order)
    : file_(file),
      reader_(file, buffer_size),
      order_(order),
      strictly_(strictly),
      out_of_order_(out_of_order) {}

bool text_run::next() {
  while (!ended_) {
    const std::string_view line = reader_.next_line();
    ended_ = reader_.at_end();
    // The call that finds nothing after a last line end reads no line.
    if (ended_ && line.empty()) break;
    ++line_;
    if (line.empty()) continue;
    const std::optional<double> value = text::parse_double(line);
    if (!value) {
      invalid_line_messages message;
      message.add(line);
      message.flush();
      continue;
    }
    const auto bits = std::bit_cast<uint64_t>(*value);
    const uint64_t key = strictly_ ? equality_key(bits, order_) : merge_key(bits, order_);
    if (!first_ && (key < key_ || (strictly_ && key == key_))) {
      throw os::failure{os::file_role::input, out_of_order_, file_.path(), 0, 0, 0, line_,
                        std::string(line)};
    }
    first_ = false;
    bits_ = bits;
    key_ = key;
    text_ = line;
    return true;
  }
  return false;
}

}  // namespace kelvane::sort
