// The text of --help: the usage lines, then every option and form, the exit
// codes and where the manual page is.
#pragma once

namespace kelvane::run {

void print_help();

}  // namespace kelvane::run
