/*
 * Plain models of number reading, number writing, line splitting and whole-file sorting.
 * reference_sort chains the other three: it splits the input, drops empty and unreadable lines,
 * sorts the values and writes each one out.
 */
#include "support/reference.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <locale>
#include <sstream>

namespace kelvane::testing {

std::optional<double> reference_to_double(const std::string& text) {
  std::istringstream stream(text, std::ios_base::in);
  stream.imbue(std::locale::classic());
  double value = 0;
  stream >> value;
  // Text after a number is no failure, so "12abc" gives 12, while "1e999" overflows and gives
  // nothing.
  if (stream.fail() || stream.bad()) return std::nullopt;
  return value;
}

std::string reference_value_line(double value) {
  char text[1024];
  std::snprintf(text, sizeof text, "%g\n", value);
  const std::string line(text);
  return line.substr(0, line.size() - 1) + "\r\n";
}

std::vector<std::string> reference_lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string current;
  for (char c : bytes) {
    if (c == '\n') {
      // One CR at most goes: "a\r\r\n" leaves "a\r", and a CR with no LF after it stays.
      if (!current.empty() && current.back() == '\r') current.pop_back();
      lines.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  lines.push_back(current);
  return lines;
}

std::string reference_sort(const std::string& input) {
  std::vector<double> values;
  for (const std::string& line : reference_lines(input)) {
    if (line.empty()) continue;
    if (const auto value = reference_to_double(line)) values.push_back(*value);
  }
  // -0 and 0 compare equal but print differently, so stability decides their output order.
  std::stable_sort(values.begin(), values.end());
  std::string output;
  for (double value : values) output += reference_value_line(value);
  return output;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace kelvane::testing
