#include "sort/merge_buffers.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <vector>

#include "os/console.h"
#include "os/temporary_file.h"
#include "sort/buffer_layout.h"
#include "sort/loser_tree.h"

namespace kelvane::sort {
namespace {

constexpr int64_t values_per_dot = 100000;

// The runs of one file as the merge sees them.
struct run_set {
  int64_t total_size;
  int64_t run_length;
  int64_t count() const { return range_count(total_size, run_length); }
};

// Merges runs [first, first + count) of source and hands each value, in
// ascending order with ties in file order, to sink. Each run gets a window
// of window_size values from memory.
template <typename Sink>
void merge_runs(os::file_handle& source, const run_set& runs, int64_t first, int64_t count,
                std::span<uint64_t> memory, size_t window_size, Sink&& sink) {
  std::vector<buffer_cursor> cursors;
  cursors.reserve(static_cast<size_t>(count));
  for (int64_t k = 0; k < count; ++k) {
    const buffer_range range = range_of(first + k, runs.total_size, runs.run_length);
    uint64_t* const window = memory.data() + static_cast<size_t>(k) * window_size;
    cursors.push_back(buffer_cursor{range.start, range.end, 0, 0, window, window_size});
  }
  // Counted before the first refills move the cursors' offsets.
  int64_t remaining = (cursors.back().end_offset - cursors.front().next_offset) /
                      static_cast<int64_t>(sizeof(uint64_t));
  std::vector<leaf_key> keys;
  keys.reserve(cursors.size());
  for (size_t i = 0; i < cursors.size(); ++i) keys.push_back({peek_value(cursors[i], source), i});
  loser_tree tree(std::move(keys));

  const size_t leaves = cursors.size();
  for (; remaining > 0; --remaining) {
    sink(tree.winning_value());
    const size_t index = tree.winner();
    buffer_cursor& cursor = cursors[index];
    ++cursor.position;
    if (cursor.position < cursor.count) {
      tree.replace_winner({std::bit_cast<double>(cursor.window[cursor.position]), index});
    } else if (cursor.next_offset < cursor.end_offset) {
      tree.replace_winner({peek_value(cursor, source), index});
    } else {
      tree.replace_winner(used_up_key(index, leaves));
    }
  }
}

// One extra pass: groups of fan_in adjacent runs of source become single runs
// of target, in file order. The last share of the block is the output buffer
// of raw values, as large as one window.
run_set merge_pass(os::file_handle& source, os::file_handle& target, const run_set& runs,
                   int64_t fan_in, std::span<uint64_t> memory) {
  const size_t window_size = memory.size() / static_cast<size_t>(fan_in + 1);
  uint64_t* const out = memory.data() + static_cast<size_t>(fan_in) * window_size;
  size_t used = 0;
  int64_t written = 0;
  const auto flush = [&] {
    const size_t bytes = used * sizeof(uint64_t);
    target.write_all_at(reinterpret_cast<const char*>(out), bytes, written);
    written += static_cast<int64_t>(bytes);
    used = 0;
  };
  const int64_t count = runs.count();
  for (int64_t first = 0; first < count; first += fan_in) {
    merge_runs(source, runs, first, std::min(fan_in, count - first), memory, window_size,
               [&](double value) {
                 out[used++] = std::bit_cast<uint64_t>(value);
                 if (used == window_size) flush();
               });
  }
  flush();
  return run_set{runs.total_size, std::min(runs.run_length * fan_in, runs.total_size)};
}

// Runs that fit the last pass: each still gets a window of the least size.
int64_t most_runs_for_one_pass(int64_t block_size) {
  return block_capacity(block_size) / minimum_window_values(block_capacity(block_size));
}

int64_t runs_after(int64_t runs, int64_t fan_in, size_t passes) {
  for (size_t pass = 0; pass < passes; ++pass) runs = (runs + fan_in - 1) / fan_in;
  return runs;
}

}  // namespace

too_many_buffers::too_many_buffers(int64_t buffer_count, int64_t block)
    : std::runtime_error("too many buffers"), buffers(buffer_count), block_size(block) {}

double peek_value(buffer_cursor& cursor, os::file_handle& temporary) {
  if (cursor.position == cursor.count) {
    const int64_t room = static_cast<int64_t>(cursor.window_capacity * sizeof(uint64_t));
    const int64_t length = std::min(room, cursor.end_offset - cursor.next_offset);
    temporary.read_exact_at(reinterpret_cast<char*>(cursor.window), static_cast<size_t>(length),
                            cursor.next_offset);
    cursor.next_offset += length;
    cursor.count = static_cast<size_t>(length) / sizeof(uint64_t);
    cursor.position = 0;
  }
  return std::bit_cast<double>(cursor.window[cursor.position]);
}

std::vector<int64_t> plan_extra_passes(int64_t buffers, int64_t block_size) {
  const int64_t capacity = block_capacity(block_size);
  const int64_t final_runs = most_runs_for_one_pass(block_size);
  if (buffers <= final_runs) return {};
  // An extra pass needs two windows of the least size and an output buffer.
  const int64_t widest = capacity / minimum_window_values(capacity) - 1;
  if (widest < 2) throw too_many_buffers(buffers, block_size);
  size_t passes = 1;
  while (runs_after(buffers, widest, passes) > final_runs) ++passes;
  // The same number of passes with a smaller fan-in reads in larger windows.
  int64_t fan_in = std::max<int64_t>(
      2, static_cast<int64_t>(std::ceil(std::pow(static_cast<double>(buffers),
                                                 1.0 / static_cast<double>(passes + 1)))));
  fan_in = std::min(fan_in, widest);
  while (fan_in < widest && runs_after(buffers, fan_in, passes) > final_runs) ++fan_in;
  return std::vector<int64_t>(passes, fan_in);
}

void merge_buffers(os::file_handle& temporary, text::line_writer& output, int64_t block_size,
                   std::span<uint64_t> memory) {
  run_set runs{temporary.size(), buffer_length(block_size)};
  const std::vector<int64_t> extra_passes = plan_extra_passes(runs.count(), block_size);

  os::file_handle* source = &temporary;
  std::optional<os::temporary_file> second;
  if (!extra_passes.empty()) {
    second.emplace(os::temporary_file::create());
    os::console_print("%s is safe to use as a temporary file.\n", second->name().c_str());
  }
  int pass_number = 1;
  for (const int64_t fan_in : extra_passes) {
    os::file_handle* target = source == &temporary ? &second->file() : &temporary;
    const int64_t before = runs.count();
    runs = merge_pass(*source, *target, runs, fan_in, memory);
    os::console_print("Merge pass %d: %lld buffers into %lld.\n", ++pass_number,
                      static_cast<long long>(before), static_cast<long long>(runs.count()));
    os::console_flush();
    source = target;
  }

  os::console_write("Merging buffers to output file...\n");
  os::console_flush();
  const int64_t count = runs.count();
  if (count == 0) return;
  const int64_t window = window_values(count, block_size);
  if (window == 0) throw too_many_buffers(count, block_size);
  merge_into_output(*source, runs.total_size, runs.run_length, static_cast<size_t>(window), memory,
                    output);
}

void merge_into_output(os::file_handle& source, int64_t total_size, int64_t run_length,
                       size_t window_values, std::span<uint64_t> memory, text::line_writer& output) {
  const run_set runs{total_size, run_length};
  int64_t written = 0;
  merge_runs(source, runs, 0, runs.count(), memory, window_values, [&](double value) {
    output.write_value(value);
    if (++written % values_per_dot == 0) {
      os::console_write(".");
      os::console_flush();
    }
  });
}

}  // namespace kelvane::sort
