#include "text/digit_words.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>

namespace kelvane::text {
namespace {

uint64_t word_of(const std::string& bytes) {
  uint64_t word = 0;
  for (size_t i = 0; i < bytes.size() && i < 8; ++i) {
    word |= uint64_t{static_cast<uint8_t>(bytes[i])} << (8 * i);
  }
  return word;
}

// Every byte that is no digit, after 0 to 7 digits and before random bytes,
// so that a borrow or carry from any byte would show: the run must end
// exactly there. Eight digits fill the word.
TEST(digit_words, a_run_ends_at_the_first_byte_that_is_no_digit_whatever_it_is) {
  std::mt19937_64 random(3);
  const auto random_digits = [&](size_t count) {
    std::string digits;
    for (size_t i = 0; i < count; ++i) digits += static_cast<char>('0' + random() % 10);
    return digits;
  };
  for (size_t digits = 0; digits < 8; ++digits) {
    for (int stop = 0; stop < 256; ++stop) {
      if (stop >= '0' && stop <= '9') continue;
      std::string bytes = random_digits(digits);
      bytes += static_cast<char>(stop);
      while (bytes.size() < 8) bytes += static_cast<char>(random());
      ASSERT_EQ(bytes_before_flag(non_digit_flags(word_of(bytes))), static_cast<int>(digits))
          << digits << " digits, then byte " << stop;
    }
  }
  EXPECT_EQ(bytes_before_flag(non_digit_flags(word_of(random_digits(8)))), 8);
}

TEST(digit_words, a_run_of_digits_is_worth_its_decimal_value) {
  std::mt19937_64 random(5);
  for (int i = 0; i < 100'000; ++i) {
    std::string bytes;
    for (int d = 0; d < 8; ++d) bytes += static_cast<char>('0' + random() % 10);
    const auto count = static_cast<int>(1 + random() % 8);
    const uint64_t word = word_of(bytes);
    ASSERT_EQ(value_of_digits(word, count),
              std::stoull(bytes.substr(0, static_cast<size_t>(count))))
        << bytes << " " << count;
    if (count <= 4) {
      ASSERT_EQ(value_of_few_digits(word, count),
                std::stoull(bytes.substr(0, static_cast<size_t>(count))))
          << bytes << " " << count;
    }
  }
}

// Every position of texts of 0 to 20 bytes, each text in a heap block of
// its exact size, so that a read outside it fails under AddressSanitizer and
// valgrind: the word holds the text's next bytes and zeros past its end.
TEST(digit_words, a_word_holds_the_next_bytes_and_zeros_past_the_end) {
  for (size_t size = 0; size <= 20; ++size) {
    std::string text;
    for (size_t i = 0; i < size; ++i) text += static_cast<char>('a' + i);
    const std::unique_ptr<char[]> block(new char[size == 0 ? 1 : size]);
    std::copy(text.begin(), text.end(), block.get());
    const std::string_view view(block.get(), size);
    for (size_t position = 0; position <= size; ++position) {
      const uint64_t expected = word_of(text.substr(position));
      const uint64_t word = size >= 8 ? long_text_words(view).at(view.data() + position)
                                      : short_text_words(view).at(view.data() + position);
      ASSERT_EQ(word, expected) << "size " << size << ", position " << position;
    }
  }
}

}  // namespace
}  // namespace kelvane::text
