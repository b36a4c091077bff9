// One full default block (1310720 values) sorted as the tool sorts it (keys
// through vqsort, mapped there and back), as bare vqsort of doubles (which
// Debian's Highway gets wrong, so only a speed reference) and by std::sort,
// the same block on 1, 8 and 15 threads (to set beside pool_bench's
// pool_sort_block, the same keys sorted in one range per thread with no
// splitting), and the merge's cost per value for 2 to 2048 buffers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <hwy/contrib/sort/vqsort.h>
#include <random>
#include <vector>

#include "os/console.h"
#include "os/temporary_file.h"
#include "sort/buffer_layout.h"
#include "sort/merge_buffers.h"
#include "sort/merge_pieces.h"
#include "sort/sort_keys.h"
#include "text/line_writer.h"
#include "threads/worker_pool.h"

namespace {

constexpr size_t default_capacity = 1310720;

std::vector<double> random_block(size_t count) {
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> any(-1e300, 1e300);
  std::vector<double> block(count);
  for (double& value : block) value = any(random);
  return block;
}

void block_sort_vqsort(benchmark::State& state) {
  const std::vector<double> original = random_block(default_capacity);
  std::vector<double> block(original.size());
  const hwy::Sorter sorter;
  for (auto _ : state) {
    state.PauseTiming();
    block = original;
    state.ResumeTiming();
    sorter(block.data(), block.size(), hwy::SortAscending());
    benchmark::ClobberMemory();
  }
}

void block_sort_keys(benchmark::State& state) {
  const std::vector<double> original = random_block(default_capacity);
  std::vector<uint64_t> block(original.size());
  for (auto _ : state) {
    state.PauseTiming();
    std::transform(original.begin(), original.end(), block.begin(), kelvane::sort::key_of);
    state.ResumeTiming();
    kelvane::sort::sort_keys_to_bits(block);
    benchmark::ClobberMemory();
  }
}

// The block as the tool sorts it on a pool of state.range(0) threads: split
// level by level, then each range sorted by one thread.
void block_sort_keys_on_threads(benchmark::State& state) {
  const std::vector<double> original = random_block(default_capacity);
  std::vector<uint64_t> block(original.size());
  kelvane::threads::worker_pool pool(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::transform(original.begin(), original.end(), block.begin(), kelvane::sort::key_of);
    state.ResumeTiming();
    kelvane::sort::sort_keys_to_bits(block, pool, nullptr, 0);
    benchmark::ClobberMemory();
  }
}

void block_sort_std_sort(benchmark::State& state) {
  const std::vector<double> original = random_block(default_capacity);
  std::vector<double> block(original.size());
  for (auto _ : state) {
    state.PauseTiming();
    block = original;
    state.ResumeTiming();
    std::sort(block.begin(), block.end());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(block_sort_keys)->Unit(benchmark::kMillisecond);
BENCHMARK(block_sort_keys_on_threads)
    ->Arg(1)
    ->Arg(8)
    ->Arg(15)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(block_sort_vqsort)->Unit(benchmark::kMillisecond);
BENCHMARK(block_sort_std_sort)->Unit(benchmark::kMillisecond);

// The last merge pass over a temporary file of `buffers` sorted runs, 8
// million values in all, into /dev/null, with the windows a 10 MB block
// gives them: ns per value, text formatting and output included.
void merge_per_value(benchmark::State& state) {
  const int64_t buffers = state.range(0);
  const int64_t total_values = 8 << 20;
  const int64_t per_buffer = total_values / buffers;
  std::vector<double> values = random_block(static_cast<size_t>(total_values));
  for (int64_t k = 0; k < buffers; ++k) {
    std::sort(values.begin() + k * per_buffer, values.begin() + (k + 1) * per_buffer);
  }
  kelvane::os::temporary_file temporary = kelvane::os::temporary_file::create();
  temporary.file().write_all(reinterpret_cast<const char*>(values.data()), values.size() * 8);
  auto sink = kelvane::os::create_for_writing("/dev/null", kelvane::os::file_role::output);
  std::vector<uint64_t> memory(default_capacity);
  std::string console;
  kelvane::os::capture_console(&console);
  kelvane::threads::worker_pool alone(1);
  for (auto _ : state) {
    kelvane::text::line_writer writer(sink);
    kelvane::sort::merge_into_lines(temporary.file(), total_values * 8, per_buffer * 8, memory,
                                    size_t{1} << 20, writer, alone, {});
    writer.flush();
    console.clear();
  }
  kelvane::os::capture_console(nullptr);
  state.SetItemsProcessed(state.iterations() * total_values);
}

BENCHMARK(merge_per_value)->Arg(2)->Arg(16)->Arg(256)->Arg(2048)->Unit(benchmark::kMillisecond);

}  // namespace
