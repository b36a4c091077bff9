/*
 * Plans and drives the merge of a file of sorted runs into output lines. The plan comes from the
 * run count and block size alone; each fan-in in it is one pass that rewrites all the runs, fewer
 * and longer, into the other of two files. The run set and source pointer carry the state from
 * pass to pass, and the last pass reads whatever file they then describe.
 */
#include "sort/merge_buffers.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <vector>

#include "os/console.h"
#include "os/temporary_file.h"
#include "sort/buffer_layout.h"
#include "sort/merge_pieces.h"
#include "sort/temporary_buffer_file.h"

namespace kelvane::sort {
namespace {

// The runs of one file as the merge sees them.
struct run_set {
  // Both are in bytes; the last run may be shorter than run_length.
  int64_t total_size;
  int64_t run_length;
  int64_t count() const { return range_count(total_size, run_length); }
};

// Runs that fit the last pass: each still gets a window of the least size.
int64_t most_runs_for_one_pass(int64_t block_size) {
  return block_capacity(block_size) / minimum_window_values(block_capacity(block_size));
}

// Each pass rounds up, since a leftover group still makes a run: 10 runs at fan-in 4 become 3,
// then 1.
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
  // A fan-in of 1 would leave the run count as it is, and the search for passes below would never
  // end.
  if (widest < 2) {
    throw os::failure{os::file_role::temporary, os::file_action::merge, "", 0, buffers, block_size};
  }
  size_t passes = 1;
  while (runs_after(buffers, widest, passes) > final_runs) ++passes;
  // The same number of passes with a smaller fan-in reads in larger windows.
  int64_t fan_in = std::max<int64_t>(
      2, static_cast<int64_t>(std::ceil(
             std::pow(static_cast<double>(buffers), 1.0 / static_cast<double>(passes + 1)))));
  // The balanced start can exceed the widest: with 56 buffers, widest 7 and one pass, the root
  // gives 8.
  fan_in = std::min(fan_in, widest);
  while (fan_in < widest && runs_after(buffers, fan_in, passes) > final_runs) ++fan_in;
  return std::vector<int64_t>(passes, fan_in);
}

void merge_buffers(os::file_handle& temporary, text::line_writer& output, int64_t block_size,
                   std::span<uint64_t> memory, threads::worker_pool& pool, size_t text_bytes,
                   const merge_settings& settings) {
  run_set runs{temporary.size(), buffer_length(block_size)};
  const std::vector<int64_t> extra_passes = plan_extra_passes(runs.count(), block_size);

  os::file_handle* source = &temporary;
  // Declared outside the loop because after an odd number of passes the final merge reads from it.
  std::optional<os::temporary_file> second;
  if (!extra_passes.empty()) {
    second.emplace(create_temporary_buffer_file(settings.temporary_directory));
  }
  int pass_number = 1;
  for (const int64_t fan_in : extra_passes) {
    os::file_handle* target = source == &temporary ? &second->file() : &temporary;
    const int64_t before = runs.count();
    merge_into_runs(*source, *target, runs.total_size, runs.run_length, fan_in, memory, pool,
                    settings.order);
    // The bytes stay the same while runs grow by the fan-in, capped when one run holds everything.
    runs = run_set{runs.total_size, std::min(runs.run_length * fan_in, runs.total_size)};
    os::console_print("Merge pass %d: %lld buffers into %lld.\n", ++pass_number,
                      static_cast<long long>(before), static_cast<long long>(runs.count()));
    os::console_flush();
    source = target;
  }

  os::console_write("Merging buffers to output file...\n");
  os::console_flush();
  merge_into_lines(*source, runs.total_size, runs.run_length, memory, text_bytes, output, pool,
                   settings);
}

}  // namespace kelvane::sort
