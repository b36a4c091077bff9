// The tool's own worker_pool against oneTBB (when built with it) at 2, 8 and
// 15 threads: the cost of one empty parallel loop, one block of keys sorted
// in one range per thread, and one block summed in 1024 pieces handed out as
// threads come free. Both get the same thread count, the caller included, and
// the same pieces; TBB's loop runs inside an arena of that size entered once,
// as the pool is made once, so neither pays for setup inside the timing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <hwy/contrib/sort/vqsort.h>
#include <numeric>
#include <random>
#include <vector>

#include "threads/worker_pool.h"

#ifdef KELVANE_HAVE_TBB
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#endif

namespace {

using kelvane::threads::worker_pool;

constexpr size_t block_keys = 1310720;  // one default 10 MB block
constexpr size_t sum_pieces = 1024;

// Made before main, so that no timing includes making them.
const std::vector<uint64_t> random_keys = [] {
  std::mt19937_64 random(5);
  std::vector<uint64_t> made(block_keys);
  for (uint64_t& key : made) key = random();
  return made;
}();

size_t threads_of(const benchmark::State& state) { return static_cast<size_t>(state.range(0)); }

// Piece k of `pieces` equal ranges of the block, as [first, last).
struct range {
  size_t first, last;
};
range piece(size_t k, size_t pieces) {
  return {block_keys * k / pieces, block_keys * (k + 1) / pieces};
}

// Each range is copied back from the random keys by the thread that sorts
// it, so the work per call stays the same without pausing the timer (which
// costs more than a dispatch and would blur it).
void sort_piece(std::vector<uint64_t>& keys, size_t k, size_t pieces) {
  const auto [first, last] = piece(k, pieces);
  std::copy(random_keys.begin() + static_cast<ptrdiff_t>(first),
            random_keys.begin() + static_cast<ptrdiff_t>(last),
            keys.begin() + static_cast<ptrdiff_t>(first));
  const hwy::Sorter sorter;  // one per range, as the tool's own sort has
  sorter(keys.data() + first, last - first, hwy::SortAscending());
}

uint64_t sum_piece(size_t k) {
  const auto [first, last] = piece(k, sum_pieces);
  return std::accumulate(random_keys.begin() + static_cast<ptrdiff_t>(first),
                         random_keys.begin() + static_cast<ptrdiff_t>(last), uint64_t{0});
}

void pool_dispatch(benchmark::State& state) {
  worker_pool pool(threads_of(state));
  for (auto _ : state) pool.for_each(pool.size(), [](size_t k) { benchmark::DoNotOptimize(k); });
}

void pool_sort_block(benchmark::State& state) {
  worker_pool pool(threads_of(state));
  std::vector<uint64_t> keys(block_keys);
  for (auto _ : state) {
    pool.for_each(pool.size(), [&](size_t k) { sort_piece(keys, k, pool.size()); });
    benchmark::ClobberMemory();
  }
}

void pool_sum_pieces(benchmark::State& state) {
  worker_pool pool(threads_of(state));
  std::vector<uint64_t> sums(sum_pieces);
  for (auto _ : state) {
    pool.for_each(sum_pieces, [&](size_t k) { sums[k] = sum_piece(k); });
    benchmark::DoNotOptimize(sums.data());
  }
}

// Wall time: the calling thread's CPU time leaves out the other threads.
void thread_counts(benchmark::internal::Benchmark* b) { b->Arg(2)->Arg(8)->Arg(15)->UseRealTime(); }
BENCHMARK(pool_dispatch)->Apply(thread_counts);
BENCHMARK(pool_sort_block)->Apply(thread_counts)->Unit(benchmark::kMicrosecond);
BENCHMARK(pool_sum_pieces)->Apply(thread_counts)->Unit(benchmark::kMicrosecond);

#ifdef KELVANE_HAVE_TBB
// simple_partitioner with grain 1 cuts [0, pieces) into exactly `pieces`
// tasks, as the pool's for_each hands out one index at a time.
template <typename Body>
void tbb_for_each(size_t pieces, const Body& body) {
  tbb::parallel_for(
      tbb::blocked_range<size_t>(0, pieces, 1),
      [&](const tbb::blocked_range<size_t>& r) {
        for (size_t k = r.begin(); k < r.end(); ++k) body(k);
      },
      tbb::simple_partitioner());
}

template <typename Run>
void in_arena(benchmark::State& state, const Run& run) {
  tbb::task_arena arena(static_cast<int>(threads_of(state)));
  arena.execute([&] { run(threads_of(state)); });
}

void tbb_dispatch(benchmark::State& state) {
  in_arena(state, [&](size_t threads) {
    for (auto _ : state) tbb_for_each(threads, [](size_t k) { benchmark::DoNotOptimize(k); });
  });
}

void tbb_sort_block(benchmark::State& state) {
  std::vector<uint64_t> keys(block_keys);
  in_arena(state, [&](size_t threads) {
    for (auto _ : state) {
      tbb_for_each(threads, [&](size_t k) { sort_piece(keys, k, threads); });
      benchmark::ClobberMemory();
    }
  });
}

void tbb_sum_pieces(benchmark::State& state) {
  std::vector<uint64_t> sums(sum_pieces);
  in_arena(state, [&](size_t) {
    for (auto _ : state) {
      tbb_for_each(sum_pieces, [&](size_t k) { sums[k] = sum_piece(k); });
      benchmark::DoNotOptimize(sums.data());
    }
  });
}

BENCHMARK(tbb_dispatch)->Apply(thread_counts);
BENCHMARK(tbb_sort_block)->Apply(thread_counts)->Unit(benchmark::kMicrosecond);
BENCHMARK(tbb_sum_pieces)->Apply(thread_counts)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
