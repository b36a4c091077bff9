#include "text/line_end.h"

#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
}  // namespace kelvane::text
