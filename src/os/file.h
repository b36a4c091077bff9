// Files as the tool uses them: a descriptor with a name and a role, whose
// every opening, read and write is checked. A failure is thrown as an
// os::failure that says which file, what was being done and the system's
// error number, so that the one place that talks to the user can turn it
// into a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "os/failure.h"

namespace kelvane::os {

class file_handle {
 public:
  file_handle() = default;
  file_handle(int descriptor, std::string path, file_role role);
  file_handle(file_handle&& other) noexcept;
  file_handle& operator=(file_handle&& other) noexcept;
  file_handle(const file_handle&) = delete;
  file_handle& operator=(const file_handle&) = delete;
  // Closes without checking; the checked way is close().
  ~file_handle();

  // Reads up to size bytes; 0 means the end of the file.
  size_t read_some(char* data, size_t size);
  // Reads up to size bytes at offset, leaving the file position alone; 0
  // means the end of the file.
  size_t read_some_at(char* data, size_t size, int64_t offset);
  void write_all(const char* data, size_t size);
  // Reads exactly size bytes at offset; a file that ends first is a failure.
  void read_exact_at(char* data, size_t size, int64_t offset);
  void write_all_at(const char* data, size_t size, int64_t offset);
  int64_t size() const;
  // Where the next read of a regular file starts: 0 for one opened here, but
  // standard input may come at any offset of a file.
  int64_t position() const;
  // True for a regular file, which can be read at any offset; false for a
  // pipe, a terminal or a device.
  bool is_regular() const;
  // Empties a regular file; a FIFO or a device has nothing to empty.
  void make_empty();
  // Readies a file that nothing has been written to yet to be written from
  // its start. A regular file whose every page is in memory is written over
  // where it stands, since dropping a large file's pages and taking fresh
  // ones costs the kernel more than the writes themselves; it is then cut to
  // what was written at its close, or when it goes unclosed after a failure,
  // or by a terminating signal, so that none of its old text stays beyond
  // the new. Any other file is emptied as by make_empty().
  void begin_rewrite();
  // Writes the file from its start again: what was written goes, and the
  // next write lands at offset 0. While writes are held, nothing has been
  // written, and nothing is done.
  void start_over();
  // Gives the pages of [offset, offset + length) back to the system, the
  // file's size kept, for bytes that no one reads again: they read as zeros
  // after. Returns false when the file or its filesystem will not, which
  // leaves the bytes as they were.
  bool give_back(int64_t offset, int64_t length);
  // Asks for a pipe's buffer to hold this many bytes, so that a reader gets
  // large reads from a writer that runs ahead; a file that is no pipe, or a
  // refusal, leaves things as they were.
  void widen_pipe(size_t bytes);
  // True when a read would return at once: data waits, or the writer has
  // gone. Always true of a regular file.
  bool readable_now() const;
  // Closes and reports a failed close as a failed write, since that is how
  // delayed write errors (NFS, quotas) surface.
  void close();
  // Makes the next write or close call done() first, once: for work on the
  // file that runs beside other work (its emptying) and must be over before
  // anything reaches the file. What done() throws, that write or close
  // throws. nullptr takes a waiting done() back.
  void hold_writes_until(std::function<void()> done) { writes_held_until_ = std::move(done); }

  int descriptor() const { return descriptor_; }
  const std::string& path() const { return path_; }

 private:
  [[noreturn]] void fail(file_action action, int error_number) const;
  template <typename Transfer>
  void transfer_fully(size_t size, file_action action, int error_on_nothing,
                      Transfer transfer) const;

  void let_writes_through();
  // Cuts a file written over in place at its offset, and stops a signal's
  // cut; false when the system would not.
  bool cut_at_offset();
  // Cuts and closes without checking, for a handle that goes or is replaced.
  void close_quietly();

  int descriptor_ = -1;
  std::string path_;
  file_role role_ = file_role::input;
  std::function<void()> writes_held_until_;
  bool written_over_ = false;  // by begin_rewrite(), and not yet cut
};

// Opens an existing file for reading; a failure to open when it cannot be
// opened or is a directory.
file_handle open_for_reading(const std::string& path, file_role role);

// Opens the file for writing, creating it when it does not exist but keeping
// what it holds, so that a run refused after this has destroyed nothing; a
// failure to create when that fails. The run calls make_empty() once it is
// under way.
file_handle open_for_writing(const std::string& path, file_role role);

// Creates the file, or empties it when it exists; a failure to create when
// that fails.
file_handle create_for_writing(const std::string& path, file_role role);

// Standard input or output as a file named "-": a descriptor of its own on
// the same open file, so that closing it leaves the stream itself open. A
// stream that was closed when the tool started (what it held is now
// /dev/null) is a failure to open, as is one that cannot be had.
file_handle standard_input(file_role role);
file_handle standard_output(file_role role);

// True when both paths name one existing regular file (same device and
// inode), so links and other spellings of a name count as the same file.
bool same_existing_file(const std::string& first, const std::string& second);

// True when the path names the file that the handle has open.
bool names_open_file(const std::string& path, const file_handle& file);

// True when both handles have one regular file open.
bool same_open_file(const file_handle& first, const file_handle& second);

// True when the handle has open the regular file or pipe that standard
// output has open: a name like /dev/stdout, or a file the shell sent
// standard output to, where console text would be mixed into the data.
bool is_standard_output(const file_handle& file);

// True for a directory in which the tool may create files.
bool usable_directory(const std::string& path);

}  // namespace kelvane::os
