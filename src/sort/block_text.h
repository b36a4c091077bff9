// The input's text as block sorting takes it: large reads into one buffer of
// a fixed size, handed out as runs of whole lines (text/line_end.h has the
// rule of where lines end); a line that does not fit the buffer is taken in
// parts (streamed_line.h). A regular file is read by all threads at once,
// each into its own part of the buffer, so that the kernel's copying is
// shared out too; a pipe is read as it comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "os/file.h"
#include "threads/worker_pool.h"

namespace kelvane::sort {

class block_text {
 public:
  // spill_directory: where a line too long for the buffer, read from a pipe,
  // keeps the part of it that may have to be read again (streamed_line.h);
  // the current directory when empty.
  block_text(os::file_handle& file, size_t buffer_size, threads::worker_pool& pool,
             std::string spill_directory = "");

  // The unread text up to and including its last LF; empty when no whole
  // line is buffered.
  std::string_view whole_lines() const;
  // All of the unread text, the last line's unterminated rest included.
  std::string_view unread() const { return {buffer_.get() + begin_, end_ - begin_}; }
  void consume(size_t bytes) { begin_ += bytes; }

  // Reads once more behind what is unread, moving it to the front first;
  // only while has_room(). Returns false, and sets ended(), when the input
  // has nothing more.
  bool fill();
  bool has_room() const { return end_ - begin_ < size_; }
  bool ended() const { return ended_; }
  size_t capacity() const { return size_; }

  // Where the first unread byte lies in the input.
  int64_t offset_of_unread() const { return offset_ - static_cast<int64_t>(end_ - begin_); }
  // Whether text already consumed can be read again at its offset, as a
  // regular file's can, through input().
  bool rereadable() const { return regular_; }
  os::file_handle& input() { return file_; }
  const std::string& spill_directory() const { return spill_directory_; }

 private:
  // Reads into [end_, buffer end) and returns the count of bytes read.
  size_t read_more();

  os::file_handle& file_;
  threads::worker_pool& pool_;
  std::string spill_directory_;
  bool regular_;
  bool positioned_;     // read at offsets, in parallel
  int64_t offset_ = 0;  // where in the input the byte after the buffered text lies
  std::unique_ptr<char[]> buffer_;
  size_t size_;
  size_t begin_ = 0;
  size_t end_ = 0;
  size_t last_line_end_ = 0;  // one past the last LF in the buffer, or begin_
  bool ended_ = false;
};

}  // namespace kelvane::sort
