#include "os/file.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "os/signal_cleanup.h"
#include "os/standard_descriptors.h"
#include "os/system_calls.h"

namespace kelvane::os {

file_handle::file_handle(int descriptor, std::string path, file_role role)
    : descriptor_(descriptor), path_(std::move(path)), role_(role) {}

file_handle::file_handle(file_handle&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      path_(std::move(other.path_)),
      role_(other.role_),
      writes_held_until_(std::move(other.writes_held_until_)),
      written_over_(std::exchange(other.written_over_, false)) {}

file_handle& file_handle::operator=(file_handle&& other) noexcept {
  if (this != &other) {
    close_quietly();
    descriptor_ = std::exchange(other.descriptor_, -1);
    path_ = std::move(other.path_);
    role_ = other.role_;
    writes_held_until_ = std::move(other.writes_held_until_);
    written_over_ = std::exchange(other.written_over_, false);
  }
  return *this;
}

file_handle::~file_handle() { close_quietly(); }

// A run that failed has its message out already; the cut is all that can
// still be done for the file.
void file_handle::close_quietly() {
  if (written_over_) cut_at_offset();
  if (descriptor_ >= 0) calls().close(descriptor_);
}

void file_handle::fail(file_action action, int error_number) const {
  throw failure{role_, action, path_, error_number};
}

size_t file_handle::read_some(char* data, size_t size) {
  for (;;) {
    const ssize_t got = calls().read(descriptor_, data, size);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) fail(file_action::read, errno);
  }
}

size_t file_handle::read_some_at(char* data, size_t size, int64_t offset) {
  for (;;) {
    const ssize_t got = calls().pread(descriptor_, data, size, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) fail(file_action::read, errno);
  }
}

// Repeats a transfer until every byte has moved: an interrupted call is
// retried, a short count continues where it stopped, and an error or a count
// of 0 (which would repeat for ever) is a failure. transfer(done) moves bytes
// from position done on and returns the count.
template <typename Transfer>
void file_handle::transfer_fully(size_t size, file_action action, int error_on_nothing,
                                 Transfer transfer) const {
  size_t done = 0;
  while (done < size) {
    const ssize_t moved = transfer(done);
    if (moved < 0) {
      if (errno == EINTR) continue;
      fail(action, errno);
    }
    if (moved == 0) fail(action, error_on_nothing);
    done += static_cast<size_t>(moved);
  }
}

void file_handle::let_writes_through() {
  if (writes_held_until_) std::exchange(writes_held_until_, nullptr)();
}

// A file written over in place is cut by a terminating signal (see
// begin_rewrite), and no call may write it after that cut: each call asks.
void file_handle::write_all(const char* data, size_t size) {
  let_writes_through();
  transfer_fully(size, file_action::write, ENOSPC, [&](size_t done) {
    if (written_over_) before_writing_cut_file();
    return calls().write(descriptor_, data + done, size - done);
  });
}

void file_handle::write_all_at(const char* data, size_t size, int64_t offset) {
  let_writes_through();
  transfer_fully(size, file_action::write, ENOSPC, [&](size_t done) {
    if (written_over_) before_writing_cut_file();
    return calls().pwrite(descriptor_, data + done, size - done,
                          static_cast<off_t>(offset + static_cast<int64_t>(done)));
  });
}

// A read that finds nothing means the file is shorter than its own size
// said: someone truncated it.
void file_handle::read_exact_at(char* data, size_t size, int64_t offset) {
  transfer_fully(size, file_action::read, EIO, [&](size_t done) {
    return calls().pread(descriptor_, data + done, size - done,
                         static_cast<off_t>(offset + static_cast<int64_t>(done)));
  });
}

int64_t file_handle::size() const {
  struct stat status {};
  if (calls().fstat(descriptor_, &status) != 0) fail(file_action::read, errno);
  return static_cast<int64_t>(status.st_size);
}

int64_t file_handle::position() const {
  const off_t at = calls().lseek(descriptor_, 0, SEEK_CUR);
  if (at < 0) fail(file_action::read, errno);
  return static_cast<int64_t>(at);
}

// A descriptor that cannot be examined counts as not regular: it is then
// read in order, and read() reports whatever is wrong with it.
bool file_handle::is_regular() const {
  struct stat status {};
  return calls().fstat(descriptor_, &status) == 0 && S_ISREG(status.st_mode);
}

// ext4, XFS and btrfs take a truncation to zero as the start of a rewrite and
// start writing the file back at its next release, at the releaser's cost,
// even when it held nothing: for 400 MB written after the truncation the
// run's last close took 0.15 to 0.19 s on ext4, as long as the writes
// themselves. So a file that is empty already is left alone, and any other,
// once truncated, is opened again and closed at once, which takes that
// release while nothing is in the file. The second opening is read-only, so
// that watchers of finished writes (inotify's IN_CLOSE_WRITE) see no written
// file closed, and nothing done through it can change whatever /proc hands
// back; non-blocking, so that no FIFO there can hold the run. Where it is
// refused, the write-back comes at the run's close, as it did.
void file_handle::make_empty() {
  // Emptied, it holds no old text to cut away.
  if (written_over_) {
    written_over_ = false;
    cut_on_signal(-1);
  }
  struct stat status {};
  if (calls().fstat(descriptor_, &status) != 0) fail(file_action::write, errno);
  if (!S_ISREG(status.st_mode) || status.st_size == 0) return;
  if (calls().ftruncate(descriptor_, 0) != 0) fail(file_action::write, errno);
  const std::string same_file = "/proc/self/fd/" + std::to_string(descriptor_);
  const int again =
      calls().open(same_file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  // A close of a read-only opening has nothing to report.
  if (again >= 0) calls().close(again);
}

void file_handle::begin_rewrite() {
  struct stat status {};
  if (calls().fstat(descriptor_, &status) != 0) fail(file_action::write, errno);
  if (!S_ISREG(status.st_mode) || status.st_size == 0) return;
  uint64_t cached = 0;
  const auto page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  if (calls().cached_pages(descriptor_, &cached) != 0 ||
      cached * page < static_cast<uint64_t>(status.st_size)) {
    // Written over, a page on disk only would be read in wherever a write
    // begins or ends within it.
    make_empty();
    return;
  }
  written_over_ = true;
  cut_on_signal(descriptor_);
}

bool file_handle::cut_at_offset() {
  written_over_ = false;
  const off_t at = calls().lseek(descriptor_, 0, SEEK_CUR);
  const bool cut = at >= 0 && calls().ftruncate(descriptor_, at) == 0;
  const int error = errno;
  // Only now: a signal before the cut must still make it.
  cut_on_signal(-1);
  errno = error;
  return cut;
}

void file_handle::start_over() {
  if (writes_held_until_) return;
  make_empty();
  if (calls().lseek(descriptor_, 0, SEEK_SET) != 0) fail(file_action::write, errno);
}

bool file_handle::give_back(int64_t offset, int64_t length) {
  return calls().punch_hole(descriptor_, static_cast<off_t>(offset), static_cast<off_t>(length)) ==
         0;
}

void file_handle::widen_pipe(size_t bytes) {
  struct stat status {};
  if (calls().fstat(descriptor_, &status) != 0 || !S_ISFIFO(status.st_mode)) return;
  ::fcntl(descriptor_, F_SETPIPE_SZ, static_cast<int>(bytes));
}

bool file_handle::readable_now() const {
  struct pollfd wanted {
    descriptor_, POLLIN, 0
  };
  return ::poll(&wanted, 1, 0) > 0 && (wanted.revents & (POLLIN | POLLHUP)) != 0;
}

void file_handle::close() {
  if (descriptor_ < 0) return;
  let_writes_through();
  if (written_over_ && !cut_at_offset()) fail(file_action::write, errno);
  const int descriptor = std::exchange(descriptor_, -1);
  // After close() the descriptor is gone even when it reports an error
  // (EINTR included), so it is never retried.
  if (calls().close(descriptor) != 0) fail(file_action::write, errno);
}

namespace {

file_handle open_file(const std::string& path, file_role role, int flags, file_action action) {
  const int descriptor = calls().open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (descriptor < 0) throw failure{role, action, path, errno};
  return file_handle(descriptor, path, role);
}

// Links and other spellings of a name reach the same device and inode.
// Only a regular file can be read and emptied or overwritten by one run: a
// terminal, /dev/null or a pipe may be input and output at once.
bool same_identity(const struct stat& a, const struct stat& b) {
  return S_ISREG(a.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

file_handle open_for_reading(const std::string& path, file_role role) {
  file_handle file = open_file(path, role, O_RDONLY, file_action::open);
  struct stat status {};
  if (calls().fstat(file.descriptor(), &status) != 0)
    throw failure{role, file_action::open, path, errno};
  if (S_ISDIR(status.st_mode)) throw failure{role, file_action::open, path, EISDIR};
  return file;
}

file_handle open_for_writing(const std::string& path, file_role role) {
  return open_file(path, role, O_WRONLY | O_CREAT, file_action::create);
}

// Not opened with O_TRUNC, which would have the file written back at its close
// (make_empty() has why).
file_handle create_for_writing(const std::string& path, file_role role) {
  file_handle file = open_file(path, role, O_WRONLY | O_CREAT, file_action::create);
  file.make_empty();
  return file;
}

namespace {

file_handle standard_stream(int descriptor, file_role role, file_action action) {
  if (was_closed_at_start(descriptor)) throw failure{role, action, "-", EBADF};
  const int copy = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) throw failure{role, action, "-", errno};
  return file_handle(copy, "-", role);
}

}  // namespace

file_handle standard_input(file_role role) { return standard_stream(0, role, file_action::open); }

file_handle standard_output(file_role role) {
  return standard_stream(1, role, file_action::create);
}

bool same_existing_file(const std::string& first, const std::string& second) {
  struct stat a {};
  struct stat b {};
  if (calls().stat(first.c_str(), &a) != 0 || calls().stat(second.c_str(), &b) != 0) return false;
  return same_identity(a, b);
}

bool names_open_file(const std::string& path, const file_handle& file) {
  struct stat a {};
  struct stat b {};
  if (calls().stat(path.c_str(), &a) != 0 || calls().fstat(file.descriptor(), &b) != 0)
    return false;
  return same_identity(a, b);
}

bool is_standard_output(const file_handle& file) {
  struct stat a {};
  struct stat b {};
  if (calls().fstat(file.descriptor(), &a) != 0 || calls().fstat(1, &b) != 0) return false;
  return (S_ISREG(a.st_mode) || S_ISFIFO(a.st_mode)) && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

bool same_open_file(const file_handle& first, const file_handle& second) {
  struct stat a {};
  struct stat b {};
  if (calls().fstat(first.descriptor(), &a) != 0 || calls().fstat(second.descriptor(), &b) != 0)
    return false;
  return same_identity(a, b);
}

bool usable_directory(const std::string& path) {
  struct stat status {};
  return calls().stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         ::access(path.c_str(), W_OK | X_OK) == 0;
}

}  // namespace kelvane::os
