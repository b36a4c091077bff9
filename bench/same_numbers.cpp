// Checks that a tool's output holds the numbers of a reference output in the
// same ascending order. Texts differ between tools (DuckDB writes its own
// digits, sort keeps the input's text), so each line is read as a number and
// compared in the tool's own text form, 6 significant digits.
// Usage: kelvane_same_numbers REFERENCE OTHER; exit 0 when they agree.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "text/to_double.h"
#include "text/value_text.h"

namespace {

bool next_number(std::ifstream& in, double& value, long long& line_number) {
  std::string line;
  while (std::getline(in, line)) {
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const auto parsed = kelvane::text::parse_double(line);
    if (!parsed) continue;
    value = *parsed;
    return true;
  }
  return false;
}

std::string text_of(double value) {
  char text[kelvane::text::value_text_capacity];
  return std::string(text, kelvane::text::format_value_text(value, text));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: " << argv[0] << " REFERENCE OTHER\n";
    return 2;
  }
  std::ifstream reference(argv[1]);
  std::ifstream other(argv[2]);
  long long reference_line = 0;
  long long other_line = 0;
  long long count = 0;
  double previous = -1.0 / 0.0;
  for (;;) {
    double a = 0;
    double b = 0;
    const bool more_a = next_number(reference, a, reference_line);
    const bool more_b = next_number(other, b, other_line);
    if (!more_a && !more_b) break;
    if (more_a != more_b || text_of(a) != text_of(b)) {
      std::cerr << argv[2] << ": value " << count + 1 << " (line " << other_line
                << ") differs from " << argv[1] << " (line " << reference_line << ")\n";
      return 1;
    }
    if (b < previous) {
      std::cerr << argv[2] << ": line " << other_line << " is out of order\n";
      return 1;
    }
    previous = b;
    ++count;
  }
  std::cout << count << " values agree\n";
  return 0;
}
