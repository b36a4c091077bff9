// The console message for a line that is not a number: "Error: Invalid
// number  ", two blanks, and the line's text as "%s" prints it, which stops
// at a NUL byte.
#pragma once

#include <string>
#include <string_view>

namespace kelvane::sort {

// Messages of whole lines, gathered in order and written to the console in
// large writes: a file of junk would otherwise take the console's lock
// three times a line.
class invalid_line_messages {
 public:
  void add(std::string_view line);
  // Writes what is gathered.
  void flush();

 private:
  std::string gathered_;
};

// The message of one line too long to be held, written in parts as the line
// is read: the head at once, then each part, then the line end.
class invalid_line_in_parts {
 public:
  invalid_line_in_parts();
  void add(std::string_view part);
  void end();

 private:
  bool cut_ = false;  // a NUL byte has ended the printed text
};

}  // namespace kelvane::sort
