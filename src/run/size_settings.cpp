/*
 * Scans the size option with one position that moves through the text, and stores the two sizes
 * only after both numbers have been read, so a malformed option leaves the settings as they were.
 */
#include "run/size_settings.h"

#include <limits>
#include <optional>

#include "text/classic_space.h"

namespace kelvane::run {
namespace {

// One "%d": skips white space, takes an optional sign and at least one digit.
std::optional<int64_t> scan_integer(std::string_view text, size_t& position) {
  while (position < text.size() && text::is_classic_space(text[position])) ++position;
  bool negative = false;
  if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
    negative = text[position] == '-';
    ++position;
  }
  const size_t first_digit = position;
  // Accumulated negatively, so that the most negative int fits on the way.
  int64_t value = 0;
  // This is -2147483648. The digits of 2147483648 pass it too, and are refused without a minus
  // sign once the value is negated.
  constexpr int64_t limit = -(int64_t{std::numeric_limits<int32_t>::max()} + 1);
  bool in_range = true;
  while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
    // Past the limit, digits are skipped but no longer added, so a number of any length cannot
    // overflow the 64-bit value.
    if (in_range) {
      value = value * 10 - (text[position] - '0');
      if (value < limit) in_range = false;
    }
    ++position;
  }
  if (position == first_digit) return std::nullopt;
  if (!negative) value = -value;
  if (!in_range || value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return value;
}

}  // namespace

void parse_size_option(std::string_view argument, size_settings& settings) {
  if (argument.substr(0, 2) != "-m") return;
  size_t position = 2;
  const std::optional<int64_t> file_megabytes = scan_integer(argument, position);
  if (!file_megabytes) return;
  // No white space is skipped before the colon, so "-m100 :10" changes nothing.
  if (position >= argument.size() || argument[position] != ':') return;
  ++position;
  const std::optional<int64_t> block_megabytes = scan_integer(argument, position);
  if (!block_megabytes) return;
  settings.file_size = *file_megabytes * megabyte;
  settings.block_size = *block_megabytes * megabyte;
}

}  // namespace kelvane::run
