#include "sort/block_text.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "text/line_end.h"

namespace kelvane::sort {

namespace {

// What a pipe is asked to hold: the most an unprivileged process may ask
// for by default (/proc/sys/fs/pipe-max-size).
constexpr size_t pipe_bytes = size_t{1} << 20;

// Each thread reads at least this much in one positioned read.
constexpr size_t least_read_share = size_t{1} << 18;

}  // namespace

block_text::block_text(os::file_handle& file, size_t buffer_size, threads::worker_pool& pool,
                       std::string spill_directory)
    : file_(file),
      pool_(pool),
      spill_directory_(std::move(spill_directory)),
      regular_(file.is_regular()),
      positioned_(pool.size() > 1 && regular_),
      buffer_(std::make_unique_for_overwrite<char[]>(buffer_size < 16 ? 16 : buffer_size)),
      size_(buffer_size < 16 ? 16 : buffer_size) {
  // Standard input may be a file already read in part by whoever started the
  // run: its text starts where the descriptor stands.
  if (regular_) offset_ = file.position();
  // A pipe's default 64 KiB would cut the text into rounds too small to
  // share among threads.
  if (!regular_) file.widen_pipe(pipe_bytes);
}

std::string_view block_text::whole_lines() const {
  if (last_line_end_ <= begin_) return {};
  return {buffer_.get() + begin_, last_line_end_ - begin_};
}

size_t block_text::read_more() {
  char* const free = buffer_.get() + end_;
  const size_t room = size_ - end_;
  if (!positioned_) {
    // Whatever waits in a pipe is taken in this round, in reads of what it
    // holds, so that a round is worth sharing among threads; a writer that
    // has nothing more yet is not waited for.
    size_t total = 0;
    for (;;) {
      const size_t got = file_.read_some(free + total, room - total);
      total += got;
      if (got == 0 || total == room || !file_.readable_now()) break;
    }
    offset_ += static_cast<int64_t>(total);
    return total;
  }
  const size_t shares = std::max<size_t>(1, std::min(pool_.size(), room / least_read_share));
  std::vector<size_t> got(shares);
  pool_.for_each(shares, [&](size_t s) {
    const size_t start = room * s / shares;
    const size_t length = room * (s + 1) / shares - start;
    size_t done = 0;
    while (done < length) {
      const size_t read = file_.read_some_at(free + start + done, length - done,
                                             offset_ + static_cast<int64_t>(start + done));
      if (read == 0) break;
      done += read;
    }
    got[s] = done;
  });
  // Only what lies unbroken from the start counts: a share that met the end
  // of the file ends the text, whatever a later one found.
  size_t total = 0;
  for (size_t s = 0; s < shares; ++s) {
    total += got[s];
    if (got[s] < room * (s + 1) / shares - room * s / shares) break;
  }
  offset_ += static_cast<int64_t>(total);
  return total;
}

bool block_text::fill() {
  if (begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    last_line_end_ = last_line_end_ > begin_ ? last_line_end_ - begin_ : 0;
    begin_ = 0;
  }
  const size_t got = read_more();
  if (got == 0) {
    ended_ = true;
    return false;
  }
  // Only the new bytes can hold a later LF.
  const size_t fresh = end_;
  end_ += got;
  if (const size_t whole = text::whole_lines_length({buffer_.get() + fresh, got}); whole > 0) {
    last_line_end_ = fresh + whole;
  }
  return true;
}

}  // namespace kelvane::sort
