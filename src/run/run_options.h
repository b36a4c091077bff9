// The options beyond the classic command line: long options anywhere, -o
// FILE and -T DIR, taken out before the rest is read, so that what is left is
// read as the classic forms read it and every one of them keeps its meaning.
// "--" ends the options: what follows is taken as it stands.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "text/value_text.h"

namespace kelvane::run {

struct run_options {
  std::vector<const char*> arguments;  // argv without the options, argv[0] first
  size_t threads = 0;                  // 0 when not given
  std::optional<std::string> output;   // -o FILE, --output=FILE
  std::optional<std::string> temporary_directory;
  bool reverse = false;
  bool unique = false;
  bool merge = false;
  bool check = false;
  std::optional<text::number_form> form;  // none: the mode's own default
  std::optional<text::line_end> line_end;
  bool help = false;
  bool version = false;
  // The message of the first option that cannot be used; help and version
  // count only when they come before it.
  std::optional<std::string> error;

  // Whether any option asks for more than the classic forms give: another
  // order, dropped repeats, other text, several inputs. Such a run keeps
  // one order on every block size, -0 before 0.
  bool shapes_output() const {
    return reverse || unique || merge || check || form || line_end || output;
  }
};

run_options take_options(int argc, const char* const* argv);

}  // namespace kelvane::run
