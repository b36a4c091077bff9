// The message for a line that is not a number, the same from every reader of
// lines: "Error: Invalid number  TEXT", with TEXT as "%s" prints it.
#pragma once

#include <string_view>

namespace kelvane::sort {

void report_invalid_number(std::string_view line);

}  // namespace kelvane::sort
