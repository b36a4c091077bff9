#include "sort/parallel_merge.h"

#include <bit>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "sort/merge_progress.h"
#include "sort/merge_ranges.h"
#include "sort/range_splitters.h"
#include "text/value_text.h"

namespace kelvane::sort {
namespace {

// The share of the block that holds the splitters' samples: an eighth, or
// in a small block enough for a few per run.
std::span<uint64_t> sample_memory(std::span<uint64_t> memory, size_t runs) {
  return memory.first(std::max(memory.size() / 8, std::min(memory.size() / 2, 4 * runs)));
}

// The least window a piece's merge gives each run: 512 bytes, or less where the
// block is small beside the runs.
size_t least_window(size_t capacity, size_t runs) {
  return std::clamp<size_t>(capacity / (4 * runs), 1, 64);
}

size_t non_empty(std::span<const buffer_range> ranges) {
  size_t count = 0;
  for (const buffer_range& range : ranges) count += range.end > range.start ? 1 : 0;
  return count;
}

// Thrown inside a worker when another thread has failed, to leave the piece.
struct pipeline_stopped {};

// One piece in flight: its text buffer, its share of the block for windows,
// and the hand-over to the writer.
struct slot {
  size_t piece = 0;  // the piece it serves now
  char* text = nullptr;
  size_t text_capacity = 0;
  std::span<uint64_t> windows;
  size_t used = 0;     // bytes handed over
  bool ready = false;  // handed over, not yet written
  bool last = false;   // the piece's last hand-over
  // Where in the text each line ends after which the one-thread merge
  // prints a dot.
  std::vector<size_t> dot_ends;
};

class text_pipeline {
 public:
  text_pipeline(os::file_handle& source, const range_splitters& pieces, std::span<uint64_t> windows,
                size_t text_bytes, text::line_writer& output, size_t most_slots)
      : source_(source), pieces_(pieces), output_(output) {
    const size_t slot_count = std::min(most_slots, pieces.piece_count());
    text_ = std::make_unique_for_overwrite<char[]>(text_bytes);
    slots_.resize(slot_count);
    ends_.resize(slot_count + 1);
    for (size_t s = 0; s < slot_count; ++s) {
      slot& each = slots_[s];
      each.piece = s;
      each.text_capacity = text_bytes / slot_count;
      each.text = text_.get() + s * each.text_capacity;
      const size_t share = windows.size() / slot_count;
      each.windows = windows.subspan(s * share, share);
    }
  }

  void run(threads::worker_pool& pool) {
    pool.run_on_all([&](size_t thread) {
      try {
        if (thread == 0) {
          write_in_order();
        } else {
          merge_pieces();
        }
      } catch (const pipeline_stopped&) {
        // Another thread failed; its failure is the one reported.
      } catch (...) {
        stop();
        throw;
      }
    });
  }

 private:
  void stop() {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    ready_.notify_all();
    drained_.notify_all();
    ended_.notify_all();
  }

  void merge_pieces() {
    for (;;) {
      size_t p;
      {
        const std::lock_guard lock(mutex_);
        if (stopped_ || next_piece_ == pieces_.piece_count()) return;
        p = next_piece_++;
      }
      slot& s = slots_[p % slots_.size()];
      {
        std::unique_lock lock(mutex_);
        drained_.wait(lock, [&] { return stopped_ || s.piece == p; });
        if (stopped_) return;
      }
      merge_piece(p, s);
    }
  }

  // Finds where piece p ends and hands that on to piece p + 1, whose start it
  // is, and takes where p starts from piece p - 1: every boundary is found
  // once. An end stays in ends_ until the next piece has taken it: the entry
  // is used again only by piece p + slots + 1, which starts once piece p + 1
  // has been written.
  std::vector<buffer_range> find_bounds(size_t p) {
    const std::vector<int64_t> end = pieces_.boundary(p + 1);
    std::unique_lock lock(mutex_);
    found_end& mine = ends_[p % ends_.size()];
    mine.piece = p;
    mine.at = end;
    ended_.notify_all();
    if (p == 0) return pieces_.between(pieces_.boundary(0), end);
    const found_end& before = ends_[(p - 1) % ends_.size()];
    ended_.wait(lock, [&] { return stopped_ || before.piece == p - 1; });
    if (stopped_) throw pipeline_stopped{};
    return pieces_.between(before.at, end);
  }

  void merge_piece(size_t p, slot& s) {
    const std::vector<buffer_range> bounds = find_bounds(p);
    const size_t window =
        std::max<size_t>(1, s.windows.size() / std::max<size_t>(1, non_empty(bounds)));
    size_t used = 0;
    // Values before this one in the whole output, and the next that a dot
    // follows.
    int64_t rank = pieces_.values_before(bounds);
    int64_t next_dot = (rank / values_per_dot + 1) * values_per_dot;
    s.dot_ends.clear();
    // Sorted output repeats values; a repeat copies the text before it.
    uint64_t last_bits = 0;
    size_t last_length = 0;
    const char* last_line = nullptr;
    merge_ranges(source_, bounds, s.windows, window, [&](double value) {
      if (s.text_capacity - used < text::value_text_capacity) {
        hand_over(s, used, false);
        s.dot_ends.clear();
        used = 0;
        last_length = 0;
      }
      const uint64_t bits = std::bit_cast<uint64_t>(value);
      char* const at = s.text + used;
      if (last_length != 0 && bits == last_bits) {
        std::memcpy(at, last_line, last_length);
      } else {
        last_length = text::format_value_line(value, at);
        last_bits = bits;
      }
      last_line = at;
      used += last_length;
      if (++rank == next_dot) {
        s.dot_ends.push_back(used);
        next_dot += values_per_dot;
      }
    });
    hand_over(s, used, true);
  }

  // Gives the slot's text to the writer; unless it is the piece's last, waits
  // until it has been written, so that the buffer can be filled again.
  void hand_over(slot& s, size_t used, bool last) {
    std::unique_lock lock(mutex_);
    if (stopped_) throw pipeline_stopped{};
    s.used = used;
    s.last = last;
    s.ready = true;
    ready_.notify_all();
    if (last) return;
    drained_.wait(lock, [&] { return stopped_ || !s.ready; });
    if (stopped_) throw pipeline_stopped{};
  }

  // Writes the pieces' texts in order through the output's buffer, with the
  // dots among the writes where the one-thread merge has them.
  void write_in_order() {
    const std::function<void()> dot = print_progress_dot;
    for (size_t p = 0; p < pieces_.piece_count(); ++p) {
      slot& s = slots_[p % slots_.size()];
      for (bool last = false; !last;) {
        {
          std::unique_lock lock(mutex_);
          ready_.wait(lock, [&] { return stopped_ || (s.piece == p && s.ready); });
          if (stopped_) throw pipeline_stopped{};
          last = s.last;
        }
        output_.write_lines(std::string_view(s.text, s.used), s.dot_ends, dot);
        const std::lock_guard lock(mutex_);
        s.ready = false;
        if (last) s.piece = p + slots_.size();
        drained_.notify_all();
      }
    }
  }

  os::file_handle& source_;
  const range_splitters& pieces_;
  text::line_writer& output_;
  std::unique_ptr<char[]> text_;
  std::vector<slot> slots_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable drained_;
  // The end of a piece, for the next piece to start from.
  struct found_end {
    size_t piece = SIZE_MAX;
    std::vector<int64_t> at;
  };
  std::vector<found_end> ends_;
  std::condition_variable ended_;
  size_t next_piece_ = 0;
  bool stopped_ = false;
};

}  // namespace

bool merge_into_text(os::file_handle& source, int64_t total_size, int64_t run_length,
                     std::span<uint64_t> memory, size_t text_bytes, text::line_writer& output,
                     threads::worker_pool& pool) {
  const std::vector<buffer_range> runs =
      ranges_of(0, range_count(total_size, run_length), total_size, run_length);
  if (runs.empty()) return false;
  const std::span<uint64_t> samples = sample_memory(memory, runs.size());
  const std::span<uint64_t> windows = memory.subspan(samples.size());
  const size_t workers = pool.size() - 1;
  // Every slot needs a window for each run and room for a few lines.
  const size_t slot_count = std::min(
      {2 * workers, windows.size() / (runs.size() * least_window(memory.size(), runs.size())),
       text_bytes / (4 * text::value_text_capacity)});
  if (workers == 0 || slot_count < 2) return false;
  // A piece's text fits its buffer, however long its lines (15 bytes at
  // most), unless the samples misjudge its size.
  const auto piece_values = static_cast<int64_t>(text_bytes / slot_count / 16);
  const range_splitters pieces(source, runs, std::max<int64_t>(piece_values, 1), samples, pool);
  text_pipeline pipeline(source, pieces, windows, text_bytes, output, slot_count);
  pipeline.run(pool);
  return true;
}

bool merge_groups(os::file_handle& source, os::file_handle& target, int64_t total_size,
                  int64_t run_length, int64_t fan_in, std::span<uint64_t> memory,
                  threads::worker_pool& pool) {
  const std::span<uint64_t> samples = sample_memory(memory, static_cast<size_t>(fan_in));
  const std::span<uint64_t> rest = memory.subspan(samples.size());
  const size_t share = rest.size() / pool.size();
  // Each thread's share holds a window per run and one for its output.
  if (pool.size() == 1 || share < static_cast<size_t>(fan_in + 1)) return false;
  const int64_t count = range_count(total_size, run_length);
  for (int64_t first = 0; first < count; first += fan_in) {
    const std::vector<buffer_range> group =
        ranges_of(first, std::min(fan_in, count - first), total_size, run_length);
    const int64_t group_values = (group.back().end - group.front().start) / 8;
    // Pieces enough to keep every thread busy, and none so small that
    // finding it costs more than merging it.
    const int64_t piece_values =
        std::max<int64_t>(group_values / static_cast<int64_t>(4 * pool.size()), 1 << 14);
    const range_splitters pieces(source, group, piece_values, samples, pool);
    pool.for_each_on_thread(pieces.piece_count(), [&](size_t p, size_t thread) {
      const std::span<uint64_t> own = rest.subspan(thread * share, share);
      const std::vector<buffer_range> bounds = pieces.piece(p);
      const size_t window = own.size() / (non_empty(bounds) + 1);
      uint64_t* const out = own.data() + (own.size() - window);
      int64_t offset = group.front().start + pieces.values_before(bounds) * 8;
      size_t used = 0;
      const auto flush = [&] {
        target.write_all_at(reinterpret_cast<const char*>(out), used * 8, offset);
        offset += static_cast<int64_t>(used * 8);
        used = 0;
      };
      merge_ranges(source, bounds, own.first(own.size() - window), window, [&](double value) {
        out[used++] = std::bit_cast<uint64_t>(value);
        if (used == window) flush();
      });
      flush();
    });
  }
  return true;
}

}  // namespace kelvane::sort
