/*
 * Makes repeatable benchmark input: each generator seeds its own engine with a constant, so runs
 * built with the same standard library get the same texts. values_of turns such texts back into
 * doubles.
 */
#include "bench_data.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>

namespace kelvane::bench {

std::vector<std::string> generated_texts(size_t count) {
  std::mt19937 random(1);
  std::vector<std::string> texts;
  for (size_t i = 0; i < count; ++i) {
    // The shift leaves 15 bits, 0 to 32767, and scaling by 2^-15 first keeps the factor below 1,
    // so the product stays finite: a draw of 16384 gives half the largest double.
    const double value =
        (static_cast<double>(random() >> 17) * 0x1p-15) * std::numeric_limits<double>::max();
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    texts.emplace_back(text);
  }
  return texts;
}

std::vector<std::string> varied_texts(size_t count) {
  std::mt19937_64 random(2);
  std::uniform_real_distribution<double> exponent(-300, 300);
  std::vector<std::string> texts;
  for (size_t i = 0; i < count; ++i) {
    const double value = (random() % 2 ? -1 : 1) * std::pow(10.0, exponent(random));
    char text[48];
    std::snprintf(text, sizeof text, "%.*g", static_cast<int>(1 + random() % 17), value);
    texts.emplace_back(text);
  }
  return texts;
}

std::vector<double> values_of(const std::vector<std::string>& texts) {
  std::vector<double> values;
  for (const std::string& text : texts) values.push_back(std::strtod(text.c_str(), nullptr));
  return values;
}

}  // namespace kelvane::bench
