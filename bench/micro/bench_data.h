// Number texts for the micro-benchmarks, in the two shapes the tool meets:
// generated files (few distinct values near 1e305) and varied files
// (distinct values of every magnitude and length).
#pragma once

#include <string>
#include <vector>

namespace kelvane::bench {

std::vector<std::string> generated_texts(size_t count);
std::vector<std::string> varied_texts(size_t count);
std::vector<double> values_of(const std::vector<std::string>& texts);

}  // namespace kelvane::bench
