// Number text read eight bytes at a time, as one little-endian word whose
// lowest byte is the first character: where a run of digits ends and what it
// is worth, in a few integer operations and no loop over characters.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kelvane::text {

// Words are only read where the lowest byte is the first in memory.
inline constexpr bool reads_digit_words = std::endian::native == std::endian::little;

constexpr uint64_t every_byte(uint8_t byte) { return uint64_t{0x0101010101010101} * byte; }

// The high bit of every byte of the word that is not a digit. Only the lowest
// flagged byte is to be relied on: a borrow or carry between bytes starts at
// a byte that is flagged itself and moves only to higher ones.
constexpr uint64_t non_digit_flags(uint64_t word) {
  return ((word - every_byte('0')) | (word + every_byte(0x7f - '9'))) & every_byte(0x80);
}

// How many bytes, from the lowest, come before the first flagged one: 8 when
// none is flagged.
constexpr int bytes_before_flag(uint64_t flags) {
  return flags == 0 ? 8 : std::countr_zero(flags) / 8;
}

// The value of the word's lowest count digits, 1 to 8, the first the most
// significant. They are moved to the top of the word, with zero digits below
// them; then three multiplications add up pairs, fours and the two halves.
constexpr uint64_t value_of_digits(uint64_t word, int count) {
  uint64_t digits = (word - every_byte('0')) << (64 - 8 * count);
  digits = digits * 10 + (digits >> 8);
  constexpr uint64_t pairs = 0x000000FF000000FF;
  constexpr uint64_t hundreds = 100 + (uint64_t{1000000} << 32);
  constexpr uint64_t ten_thousands = 1 + (uint64_t{10000} << 32);
  return ((digits & pairs) * hundreds + ((digits >> 16) & pairs) * ten_thousands) >> 32;
}

// The same for 1 to 4 digits in the low half, with two multiplications.
constexpr uint32_t value_of_few_digits(uint64_t word, int count) {
  uint32_t digits = (static_cast<uint32_t>(word) - 0x30303030u) << (32 - 8 * count);
  digits = digits * 10 + (digits >> 8);
  return ((digits & 0x00FF00FFu) * (1 + (100u << 16))) >> 16;
}

// A text's bytes as words from any position up to its end, with zeros for
// the bytes past the end; a zero is no digit and no mark of a number, so runs
// stop there as they would at the end. Only the text's own bytes are read.
// A text of eight bytes or more is read in whole words, from the position or
// ending at the end.
class long_text_words {
 public:
  explicit long_text_words(std::string_view text) : end_(text.data() + text.size()) {}

  // The word that starts at position, which is not past the end.
  uint64_t at(const char* position) const {
    const char* from = end_ - position >= 8 ? position : end_ - 8;
    uint64_t word;
    std::memcpy(&word, from, 8);
    const auto dropped = static_cast<size_t>(position - from) * 8;
    return dropped < 64 ? word >> dropped : 0;
  }

 private:
  const char* end_;
};

// A text of fewer than eight bytes is read once, into one word.
class short_text_words {
 public:
  explicit short_text_words(std::string_view text) : begin_(text.data()) {
    const size_t size = text.size();
    const char* const end = begin_ + size;
    const auto byte = [](const char* at) { return uint64_t{static_cast<uint8_t>(*at)}; };
    // Two loads that may overlap cover the text; where they overlap they
    // hold the same bytes, so or-ing them is exact.
    if (size >= 4) {
      uint32_t first;
      uint32_t last;
      std::memcpy(&first, begin_, 4);
      std::memcpy(&last, end - 4, 4);
      text_ = first | uint64_t{last} << (8 * (size - 4));
    } else if (size > 0) {
      text_ = byte(begin_) | byte(begin_ + size / 2) << (8 * (size / 2)) |
              byte(end - 1) << (8 * (size - 1));
    }
  }

  uint64_t at(const char* position) const {
    const auto offset = static_cast<size_t>(position - begin_);
    return offset < 8 ? text_ >> (8 * offset) : 0;
  }

 private:
  const char* begin_;
  uint64_t text_ = 0;
};

}  // namespace kelvane::text
