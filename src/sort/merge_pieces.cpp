#include "sort/merge_pieces.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "sort/buffer_layout.h"
#include "sort/for_each_piece.h"
#include "sort/merge_ranges.h"
#include "sort/ordered_lines.h"
#include "sort/piece_bounds.h"
#include "sort/range_splitters.h"
#include "sort/spent_source.h"
#include "text/value_text.h"

namespace kelvane::sort {
namespace {

// A piece size that leaves the pass whole.
constexpr int64_t uncut = std::numeric_limits<int64_t>::max();

// The share of the block that holds the splitters' samples: an eighth, or
// in a small block enough for a few per run.
std::span<uint64_t> sample_memory(std::span<uint64_t> memory, size_t runs) {
  return memory.first(std::max(memory.size() / 8, std::min(memory.size() / 2, 4 * runs)));
}

// The least window worth a read or a write of its own in an extra pass:
// 16 KiB, below which the syscalls cost more CPU than the threads save.
constexpr size_t least_io_values = 2048;

// The least window a piece's merge gives each run: 2 KiB, or less where
// the block is small beside the runs. Larger, and a block of many runs
// holds fewer slots than wanted: 4 KiB left 24 of 30 slots on the 93 runs
// of D3 at 1.6 GB, whose last pass took 0.82 s into /dev/null against
// 0.65 s on 30.
size_t least_window(size_t capacity, size_t runs) {
  return std::clamp<size_t>(capacity / (4 * runs), 1, 256);
}

// Slots of the last pass for a pool of threads. Two a thread let a few
// threads go on to their next pieces while the text of the last ones waits
// for its turn; from eight threads on, one a thread, in pieces twice the
// size, did better. D3 at 1.6 GB (93 runs), medians of 5: 15 threads 1.22 s
// on 15 slots against 1.42 s on 30 and 1.52 s on 16; 8 threads 1.70 s on 8
// against 1.85 s on 16. At 400 MB (40 runs) the same on 15 or 30 slots; on
// 4 threads, 0.53 s on 8 slots against 0.61 s on 4 (medians of 7).
size_t slots_for(size_t threads) { return std::max(threads, std::min(2 * threads, size_t{8})); }

size_t non_empty(std::span<const buffer_range> ranges) {
  size_t count = 0;
  for (const buffer_range& range : ranges) count += range.end > range.start ? 1 : 0;
  return count;
}

// Formats a piece's values into its slot's text (ordered_lines.h). Sorted
// output repeats values, and a repeat copies the text before it; with
// unique, a value equal to the one before is dropped, and since no two
// pieces share a value (the cut keeps them together), that is every repeat.
class line_sink {
 public:
  line_sink(ordered_lines& lines, size_t piece, std::span<char> text, std::vector<size_t>& marks,
            const merge_settings& settings)
      : text_(lines, piece, text, marks), settings_(settings) {}

  void operator()(uint64_t bits) {
    const double value = std::bit_cast<double>(bits);
    if (settings_.unique && value == last_value_) return;
    char* const at = text_.room(text::value_text_capacity);
    if (text_.held() != 0 && bits == last_bits_) {
      // A copy of fixed size is a few moves where one of the line's own
      // length is a call: sorted files of few distinct values are mostly
      // repeats. The room after at holds it, and what lands past the line
      // is written over or never handed over.
      char line[text::value_text_capacity];
      std::memcpy(line, at - last_length_, sizeof line);
      std::memcpy(at, line, sizeof line);
    } else {
      last_length_ = text::format_value_line(value, at, settings_.format);
      last_bits_ = bits;
    }
    last_value_ = value;
    text_.add(last_length_);
  }

  void finish() { text_.finish(); }

 private:
  slot_text text_;
  const merge_settings& settings_;
  uint64_t last_bits_ = 0;
  // Equal to no value, so that the first line is never dropped.
  double last_value_ = std::numeric_limits<double>::quiet_NaN();
  size_t last_length_ = 0;
};

}  // namespace

void merge_into_runs(os::file_handle& source, os::file_handle& target, int64_t total_size,
                     int64_t run_length, int64_t fan_in, std::span<uint64_t> memory,
                     threads::worker_pool& pool, value_order order) {
  // Each thread's share of the block holds a window per run and one for
  // its output, each of at least 4 KiB where the block allows, since reads
  // and writes of a few values each cost more than the merge saves: so a
  // block shared among many runs is shared among fewer threads, down to one
  // share of the whole block.
  std::span<uint64_t> samples;
  std::span<uint64_t> windows = memory;
  size_t shares = 1;
  if (pool.size() > 1) {
    const std::span<uint64_t> sampled = sample_memory(memory, static_cast<size_t>(fan_in));
    const std::span<uint64_t> rest = memory.subspan(sampled.size());
    const size_t fitting =
        std::min(pool.size(), rest.size() / (static_cast<size_t>(fan_in + 1) * least_io_values));
    if (fitting >= 2) {
      samples = sampled;
      windows = rest;
      shares = fitting;
    }
  }
  const size_t share = windows.size() / shares;
  const int64_t count = range_count(total_size, run_length);
  for (int64_t first = 0; first < count; first += fan_in) {
    const std::vector<buffer_range> group =
        ranges_of(first, std::min(fan_in, count - first), total_size, run_length);
    const int64_t group_values = (group.back().end - group.front().start) / 8;
    // Pieces enough to keep every thread busy, and none so small that
    // finding it costs more than merging it.
    const int64_t piece_values =
        shares == 1 ? uncut
                    : std::max<int64_t>(group_values / static_cast<int64_t>(4 * shares), 1 << 14);
    const range_splitters cut(source, group, piece_values, samples, pool, order, false);
    piece_bounds bounds(cut, pool.size());
    // The group's runs are read no more once merged, so the source shrinks
    // as the target grows, and a pass needs little more room than one file.
    spent_source spent(source, group, cut.piece_count(), cut.searched_before());
    for_each_piece(
        pool, cut.piece_count(), [&] { bounds.stop(); },
        [&](size_t p, size_t thread) {
          const std::span<uint64_t> own = windows.subspan(thread * share, share);
          const std::vector<buffer_range> piece = bounds.take(p);
          const size_t window = own.size() / (non_empty(piece) + 1);
          uint64_t* const out = own.data() + (own.size() - window);
          int64_t written_to = group.front().start + cut.values_before(piece) * 8;
          size_t used = 0;
          const auto flush = [&] {
            target.write_all_at(reinterpret_cast<const char*>(out), used * 8, written_to);
            written_to += static_cast<int64_t>(used * 8);
            used = 0;
          };
          with_merge_keys(order, [&](auto keys) {
            merge_ranges(
                source, piece, own.first(own.size() - window), window, keys,
                [&](uint64_t bits) {
                  out[used++] = bits;
                  if (used == window) flush();
                },
                [&](size_t r, int64_t offset) { spent.read_to(p, r, offset); });
          });
          flush();
          spent.merged(p, piece);
        },
        shares);
  }
}

void merge_into_lines(os::file_handle& source, int64_t total_size, int64_t run_length,
                      std::span<uint64_t> memory, size_t text_bytes, text::line_writer& output,
                      threads::worker_pool& pool, const merge_settings& settings) {
  const std::vector<buffer_range> runs =
      ranges_of(0, range_count(total_size, run_length), total_size, run_length);
  if (runs.empty()) return;
  // Every slot needs a window for each run and room for a few lines; with
  // fewer than two slots the pass is one piece.
  std::span<uint64_t> samples;
  std::span<uint64_t> windows = memory;
  size_t slots = 1;
  if (pool.size() > 1) {
    const std::span<uint64_t> sampled = sample_memory(memory, runs.size());
    const std::span<uint64_t> rest = memory.subspan(sampled.size());
    const size_t fitting =
        std::min({slots_for(pool.size()),
                  rest.size() / (runs.size() * least_window(memory.size(), runs.size())),
                  text_bytes / (4 * text::value_text_capacity)});
    if (fitting >= 2) {
      samples = sampled;
      windows = rest;
      slots = fitting;
    }
  }
  const size_t share = windows.size() / slots;
  if (share < runs.size()) {
    throw os::failure{os::file_role::temporary,
                      os::file_action::merge,
                      source.path(),
                      0,
                      static_cast<int64_t>(runs.size()),
                      static_cast<int64_t>(memory.size() * sizeof(uint64_t))};
  }
  // A piece's text mostly fits its buffer, however long its lines, unless
  // the samples misjudge its size; one that does not is handed over in
  // parts, and waits for each to be written.
  const size_t text_share = std::max(text_bytes / slots, text::value_text_capacity);
  const int64_t piece_values =
      slots == 1 ? uncut
                 : std::max<int64_t>(
                       static_cast<int64_t>(text_share / text::longest_line(settings.format)), 1);
  const range_splitters cut(source, runs, piece_values, samples, pool, settings.order,
                            settings.unique);
  const auto text = std::make_unique_for_overwrite<char[]>(text_share * slots);
  std::vector<std::vector<size_t>> marks(slots);
  ordered_lines lines(output, slots);
  piece_bounds bounds(cut, std::min(slots, pool.size()));
  spent_source spent(source, runs, cut.piece_count(), cut.searched_before());
  for_each_piece(
      pool, cut.piece_count(),
      [&] {
        bounds.stop();
        lines.stop();
      },
      [&](size_t p, size_t) {
        const size_t slot = p % slots;
        lines.claim(p);
        const std::vector<buffer_range> piece = bounds.take(p);
        const std::span<uint64_t> own = windows.subspan(slot * share, share);
        const size_t window =
            std::max<size_t>(1, own.size() / std::max<size_t>(1, non_empty(piece)));
        line_sink sink(lines, p, {text.get() + slot * text_share, text_share}, marks[slot],
                       settings);
        with_merge_keys(settings.order, [&](auto keys) {
          merge_ranges(source, piece, own, window, keys, sink,
                       [&](size_t r, int64_t offset) { spent.read_to(p, r, offset); });
        });
        spent.merged(p, piece);
        sink.finish();
      });
}

}  // namespace kelvane::sort
