// The slow, obviously right versions that the tool is held against: the
// string stream for reading numbers, snprintf for writing them, a plain
// splitter for lines and a plain sort for whole files.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kelvane::testing {

// What "std::istringstream >> double" in the classic locale makes of text.
std::optional<double> reference_to_double(const std::string& text);

// snprintf("%g\n") with the line end stored as CR LF.
std::string reference_value_line(double value);

// Lines as std::getline would give them, with a CR before each LF dropped.
// The last entry is the text after the last LF (empty when the input ends
// with a line end), as the reader's final call returns it.
std::vector<std::string> reference_lines(const std::string& bytes);

// The sorted output for an input: every non-empty line read by the stream,
// invalid ones left out, sorted stably and written with snprintf.
std::string reference_sort(const std::string& input);

// Bit-exact equality, so that -0 and 0 differ and NaN equals itself.
bool same_bits(double a, double b);

}  // namespace kelvane::testing
