#include "sort/range_splitters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>
#include <string>
#include <vector>

#include "os/temporary_file.h"
#include "sort/sort_fixture.h"
#include "sort/value_order.h"

namespace kelvane::sort {
namespace {

// Sorted runs of distinct values, or of few, signed zeros among them, so
// that boundaries fall among ties; cut with samples of every stride: strides
// whose samples are read in stretches, and then searched whole or halved
// first, and strides further apart, whose samples are a read each. Every
// boundary must part the runs as the whole merge does: each value before
// it, in any run, comes before each value after it, in any run, in the
// merge's order (key, then run).
TEST(range_splitters, each_boundary_parts_the_runs_as_the_whole_merge_does) {
  const struct {
    const char* name;
    size_t runs;
    int64_t values_per_run;
    int64_t piece_values;
    size_t sample_room;
    bool ties;
  } cases[] = {
      {"samples close together", 5, 20000, 4000, 1 << 16, true},
      {"samples in stretches, halved first", 3, 30000, 8000, 3 * 30000 / 700, true},
      {"samples a read each", 3, 40000, 20000, 3 * 40000 / 3000, true},
      {"the same, distinct values", 6, 40000, 20000, 6 * 40000 / 3000, false},
      {"many runs", 40, 3000, 5000, 40 * 3000 / 1500 + 40, true},
  };
  const auto key_of = [](double value) {
    return merge_key(std::bit_cast<uint64_t>(value), value_order::ascending);
  };
  std::mt19937_64 random(17);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<double>> runs(c.runs);
    std::vector<double> all;
    for (auto& run : runs) {
      for (int64_t i = 0; i < c.values_per_run; ++i) {
        const int kind = c.ties ? static_cast<int>(random() % 4) : 3;
        run.push_back(kind == 0 ? 0.0
                      : kind == 1
                          ? -0.0
                          : static_cast<double>(
                                static_cast<int64_t>(random() % (c.ties ? 500 : 1 << 30)) - 250));
      }
      std::sort(run.begin(), run.end(), [&](double a, double b) { return key_of(a) < key_of(b); });
      all.insert(all.end(), run.begin(), run.end());
    }
    os::temporary_file temporary = os::temporary_file::create();
    const std::string bytes = bytes_of(all);
    temporary.file().write_all(bytes.data(), bytes.size());
    std::vector<buffer_range> ranges;
    for (size_t r = 0; r < c.runs; ++r) {
      const int64_t start = static_cast<int64_t>(r) * c.values_per_run * 8;
      ranges.push_back({start, start + c.values_per_run * 8});
    }
    std::vector<uint64_t> samples(c.sample_room);
    threads::worker_pool pool(3);
    const range_splitters cut(temporary.file(), ranges, c.piece_values, samples, pool,
                              value_order::ascending, false);
    ASSERT_GT(cut.piece_count(), 2U);
    const auto key = [&](size_t r, int64_t i) { return key_of(runs[r][static_cast<size_t>(i)]); };
    std::vector<int64_t> last(c.runs, 0);
    for (size_t k = 1; k < cut.piece_count(); ++k) {
      const std::vector<int64_t> at = cut.boundary(k);
      for (size_t r = 0; r < c.runs; ++r) {
        ASSERT_GE(at[r], last[r]) << "boundary " << k << ", run " << r;
        last[r] = at[r];
      }
      for (size_t before = 0; before < c.runs; ++before) {
        if (at[before] == 0) continue;
        for (size_t after = 0; after < c.runs; ++after) {
          if (at[after] == c.values_per_run) continue;
          const uint64_t a = key(before, at[before] - 1);
          const uint64_t b = key(after, at[after]);
          ASSERT_TRUE(a < b || (a == b && before <= after))
              << "boundary " << k << ": run " << before << " before, run " << after << " after";
        }
      }
    }
  }
}

}  // namespace
}  // namespace kelvane::sort
