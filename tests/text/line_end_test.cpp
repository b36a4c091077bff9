#include "text/line_end.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace kelvane::text {
namespace {

// Against a plain count, on texts around the counter's limits: a lane that
// sees 255 LFs in a round, and 256 if the rounds were one too long; lengths
// just off the lane width and the round's size; texts that start off any
// alignment.
TEST(line_end, count_line_ends_counts_every_lf_at_any_length_and_alignment) {
  constexpr size_t round_bytes = 32 * 255;
  std::mt19937 random(5);
  const std::string all_lf(4 * round_bytes + 100, '\n');
  std::string mixed(all_lf.size(), 'x');
  for (char& byte : mixed) byte = random() % 3 == 0 ? '\n' : static_cast<char>(random());
  for (const std::string* text : {&all_lf, static_cast<const std::string*>(&mixed)}) {
    for (const size_t length :
         {size_t{0}, size_t{1}, size_t{31}, size_t{32}, size_t{33}, round_bytes - 1, round_bytes,
          round_bytes + 1, round_bytes + 32, 2 * round_bytes + 7, 4 * round_bytes}) {
      for (size_t offset = 0; offset < 40; offset += 13) {
        const std::string_view part = std::string_view(*text).substr(offset, length);
        ASSERT_EQ(count_line_ends(part),
                  static_cast<size_t>(std::count(part.begin(), part.end(), '\n')))
            << "length " << length << ", offset " << offset;
      }
    }
  }
}

// Against memchr: the first LF wherever it lies, at either word's edges or
// past both words, after bytes one off LF or with the high bit set (which a
// search of whole words could take for it), and before a second LF, which a
// flag above the first may also mark; none at all; texts shorter than the
// two words; and the search starting off any alignment.
TEST(line_end, find_line_end_finds_the_first_lf_wherever_it_lies) {
  const std::string fillers[] = {std::string(48, 'x'),    std::string(48, '\x0b'),
                                 std::string(48, '\x09'), std::string(48, '\x8a'),
                                 std::string(48, '\xff'), std::string(48, '\0')};
  for (const std::string& filler : fillers) {
    for (size_t length = 0; length <= 40; ++length) {
      for (size_t offset = 0; offset < 8; offset += 3) {
        for (size_t lf = 0; lf <= length; ++lf) {  // lf == length: none
          for (const bool second : {false, true}) {
            // Exactly as long as the text, so that a read past its end is
            // one past the allocation, which a sanitizer reports.
            const auto text = std::make_unique<char[]>(offset + length);
            std::memcpy(text.get(), filler.data(), offset + length);
            if (lf < length) text[offset + lf] = '\n';
            if (second && lf + 1 < length) text[offset + lf + 1] = '\n';
            const char* const from = text.get() + offset;
            const char* const end = from + length;
            const void* const expected = std::memchr(from, '\n', length);
            ASSERT_EQ(find_line_end(from, end), expected)
                << "filler " << static_cast<int>(filler[0]) << ", length " << length << ", offset "
                << offset << ", LF at " << lf << (second ? " and after" : "");
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kelvane::text
