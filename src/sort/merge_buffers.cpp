#include "sort/merge_buffers.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <vector>

#include "os/console.h"
#include "os/temporary_file.h"
#include "sort/buffer_layout.h"
#include "sort/merge_progress.h"
#include "sort/merge_ranges.h"
#include "sort/parallel_merge.h"
#include "sort/temporary_buffer_file.h"

namespace kelvane::sort {
namespace {

// The runs of one file as the merge sees them.
struct run_set {
  int64_t total_size;
  int64_t run_length;
  int64_t count() const { return range_count(total_size, run_length); }
};

// One extra pass on one thread: groups of fan_in adjacent runs of source
// become single runs of target, in file order. The last share of the block
// is the output buffer of raw values, as large as one window.
void merge_pass(os::file_handle& source, os::file_handle& target, const run_set& runs,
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
    const std::vector<buffer_range> group =
        ranges_of(first, std::min(fan_in, count - first), runs.total_size, runs.run_length);
    merge_ranges(source, group, memory, window_size, [&](double value) {
      out[used++] = std::bit_cast<uint64_t>(value);
      if (used == window_size) flush();
    });
  }
  flush();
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

std::vector<int64_t> plan_extra_passes(int64_t buffers, int64_t block_size) {
  const int64_t capacity = block_capacity(block_size);
  const int64_t final_runs = most_runs_for_one_pass(block_size);
  if (buffers <= final_runs) return {};
  // An extra pass needs two windows of the least size and an output buffer.
  const int64_t widest = capacity / minimum_window_values(capacity) - 1;
  if (widest < 2) {
    throw os::failure{os::file_role::temporary, os::file_action::merge, "", 0, buffers, block_size};
  }
  size_t passes = 1;
  while (runs_after(buffers, widest, passes) > final_runs) ++passes;
  // The same number of passes with a smaller fan-in reads in larger windows.
  int64_t fan_in = std::max<int64_t>(
      2, static_cast<int64_t>(std::ceil(
             std::pow(static_cast<double>(buffers), 1.0 / static_cast<double>(passes + 1)))));
  fan_in = std::min(fan_in, widest);
  while (fan_in < widest && runs_after(buffers, fan_in, passes) > final_runs) ++fan_in;
  return std::vector<int64_t>(passes, fan_in);
}

void merge_buffers(os::file_handle& temporary, text::line_writer& output, int64_t block_size,
                   std::span<uint64_t> memory, threads::worker_pool& pool, size_t text_bytes) {
  run_set runs{temporary.size(), buffer_length(block_size)};
  const std::vector<int64_t> extra_passes = plan_extra_passes(runs.count(), block_size);

  os::file_handle* source = &temporary;
  std::optional<os::temporary_file> second;
  if (!extra_passes.empty()) {
    second.emplace(create_temporary_buffer_file());
  }
  int pass_number = 1;
  for (const int64_t fan_in : extra_passes) {
    os::file_handle* target = source == &temporary ? &second->file() : &temporary;
    const int64_t before = runs.count();
    if (!merge_groups(*source, *target, runs.total_size, runs.run_length, fan_in, memory, pool)) {
      merge_pass(*source, *target, runs, fan_in, memory);
    }
    runs = run_set{runs.total_size, std::min(runs.run_length * fan_in, runs.total_size)};
    os::console_print("Merge pass %d: %lld buffers into %lld.\n", ++pass_number,
                      static_cast<long long>(before), static_cast<long long>(runs.count()));
    os::console_flush();
    source = target;
  }

  os::console_write("Merging buffers to output file...\n");
  os::console_flush();
  if (!merge_into_text(*source, runs.total_size, runs.run_length, memory, text_bytes, output,
                       pool)) {
    merge_into_output(*source, runs.total_size, runs.run_length, memory, output);
  }
}

void merge_into_output(os::file_handle& source, int64_t total_size, int64_t run_length,
                       std::span<uint64_t> memory, text::line_writer& output) {
  const run_set runs{total_size, run_length};
  const int64_t count = runs.count();
  if (count == 0) return;
  const size_t window = memory.size() / static_cast<size_t>(count);
  if (window == 0) {
    throw os::failure{os::file_role::temporary,
                      os::file_action::merge,
                      source.path(),
                      0,
                      count,
                      static_cast<int64_t>(memory.size() * sizeof(uint64_t))};
  }
  int64_t written = 0;
  merge_ranges(source, ranges_of(0, count, runs.total_size, runs.run_length), memory, window,
               [&](double value) {
                 output.write_value(value);
                 if (++written % values_per_dot == 0) print_progress_dot();
               });
}

}  // namespace kelvane::sort
