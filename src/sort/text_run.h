// One input of a merge or a check: a file of value lines given as sorted,
// read line by line through a text buffer of its own (block_text.h), in
// fixed memory whatever the lines' lengths. Empty lines are passed over,
// lines that are not numbers are reported and passed over, and each value
// comes with its line's text and number. A value that comes before the one
// before it in the order (or, strictly, is not after it) is an os::failure
// of the action given, naming the line.
//
// A line longer than the buffer is read as it comes: its number scanned in
// parts (text/number_scan.h), its text left where it can be read again, in
// the input when that is a regular file, or else in a temporary file of its
// own while the line is current.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "os/failure.h"
#include "os/file.h"
#include "os/temporary_file.h"
#include "sort/block_text.h"
#include "sort/value_order.h"
#include "threads/worker_pool.h"

namespace kelvane::sort {

class text_run {
 public:
  // strictly: every value must be after the one before, as --unique has
  // it: -0 and 0 are one value. pool reads the input: one thread for a
  // stream. A long line of a stream keeps its text in spill_directory.
  text_run(os::file_handle& file, size_t buffer_size, threads::worker_pool& pool, value_order order,
           bool strictly, os::file_action out_of_order, std::string spill_directory);

  // Moves to the next value: false once the file has none left.
  bool next();

  uint64_t bits() const { return bits_; }
  // The current line's text when it is held whole in the buffer; else (a
  // long line) none, and copy_text reads it again.
  std::optional<std::string_view> held_text() const {
    return long_ ? std::nullopt : std::optional<std::string_view>(held_);
  }
  // Hands the current line's text, without its line end, to sink: whole,
  // or, for a long line, in parts as it is read again.
  void copy_text(const std::function<void(std::string_view)>& sink);

 private:
  // Takes the line at the front of the text, which does not fit the buffer
  // or ends the input, as a stream; returns its value, or none after
  // reporting it.
  std::optional<double> take_long_line();
  // What the failure of a line out of order shows of it: as much of its
  // text as one buffer holds.
  std::string shown_text();

  block_text text_;
  value_order order_;
  bool strictly_;
  os::file_action out_of_order_;
  std::string spill_directory_;
  bool first_ = true;
  int64_t line_ = 0;
  uint64_t bits_ = 0;
  uint64_t key_ = 0;
  // The current line: held in the buffer (its text, and the bytes to take
  // with its line end), or long, at long_start_ in the input or the spill.
  std::string_view held_;
  size_t held_length_ = 0;
  bool long_ = false;
  int64_t long_start_ = 0;
  int64_t long_length_ = 0;
  std::optional<os::temporary_file> spill_;
};

}  // namespace kelvane::sort
