#include "sort/sort_keys.h"

#include <algorithm>
#include <hwy/contrib/sort/vqsort.h>
#include <vector>

namespace kelvane::sort {
namespace {

// Below this many keys a range is sorted as it is: splitting it further
// would cost more in passes than it gains in balance.
constexpr size_t least_split_size = size_t{1} << 14;

// Checked on the way back, at the cost of one comparison per key: a sort
// library that has misordered doubles on some CPUs is not trusted blindly
// with integers on a CPU the tests never ran on.
bool sort_alone(std::span<uint64_t> keys, uint64_t flip) {
  const hwy::Sorter sorter;
  sorter(keys.data(), keys.size(), hwy::SortAscending());
  bool ordered = true;
  for (size_t i = 1; i < keys.size(); ++i) ordered &= keys[i - 1] <= keys[i];
  if (!ordered) std::sort(keys.begin(), keys.end());
  for (uint64_t& key : keys) key = bits_of_key(key ^ flip);
  return ordered;
}

// The median of a few keys spread over the range.
uint64_t pick_pivot(std::span<const uint64_t> keys) {
  constexpr size_t samples = 31;
  uint64_t picked[samples];
  for (size_t i = 0; i < samples; ++i) picked[i] = keys[(keys.size() - 1) * i / (samples - 1)];
  std::nth_element(picked, picked + samples / 2, picked + samples);
  return picked[samples / 2];
}

// Moves the keys for which goes_left holds to the front and returns their
// count. Every step writes both places whatever the comparison says, so the
// loop has no branch to mispredict on random keys.
template <typename Predicate>
size_t partition_alone(uint64_t* keys, size_t size, Predicate goes_left) {
  size_t first = 0;
  for (size_t read = 0; read < size; ++read) {
    const uint64_t key = keys[read];
    keys[read] = keys[first];
    keys[first] = key;
    first += goes_left(key) ? size_t{1} : size_t{0};
  }
  return first;
}

// A stretch of misplaced keys: [start, start + length).
struct stretch {
  size_t start;
  size_t length;
};

// One range to be split around its pivot: the keys below it go left, or
// with or_equal, the keys up to it.
struct split_job {
  std::span<uint64_t> keys;
  uint64_t pivot = 0;
  bool or_equal = false;
  size_t split = 0;  // the result: the count that went left
  // Filled while the job runs.
  size_t first_share = 0;
  size_t shares = 0;
  std::vector<stretch> right_before;  // right keys in [0, split)
  std::vector<stretch> left_after;    // left keys in [split, size)
  size_t misplaced = 0;
  size_t parts = 0;  // threads that swap its misplaced keys
};

size_t share_start(const split_job& job, size_t s) { return job.keys.size() * s / job.shares; }

// Swaps the i-th misplaced keys on each side for i in [from, stop).
void swap_misplaced(split_job& job, size_t from, size_t stop) {
  size_t i = from;
  size_t a = 0, a_offset = i;
  while (a_offset >= job.right_before[a].length) a_offset -= job.right_before[a++].length;
  size_t b = 0, b_offset = i;
  while (b_offset >= job.left_after[b].length) b_offset -= job.left_after[b++].length;
  while (i < stop) {
    const size_t run = std::min(
        {stop - i, job.right_before[a].length - a_offset, job.left_after[b].length - b_offset});
    std::swap_ranges(job.keys.data() + job.right_before[a].start + a_offset,
                     job.keys.data() + job.right_before[a].start + a_offset + run,
                     job.keys.data() + job.left_after[b].start + b_offset);
    i += run;
    a_offset += run;
    b_offset += run;
    if (i < stop && a_offset == job.right_before[a].length) ++a, a_offset = 0;
    if (i < stop && b_offset == job.left_after[b].length) ++b, b_offset = 0;
  }
}

// Partitions every job's range at once, all threads sharing all of them, so
// that a level of splits costs two rounds of the pool however many ranges it
// has. Each share of a range is partitioned by one thread; then the keys
// that went left in shares beyond the split swap places, in parallel, with
// those that stayed right in shares before it.
void partition_shared(std::vector<split_job>& jobs, threads::worker_pool& pool) {
  size_t total = 0;
  for (const split_job& job : jobs) total += job.keys.size();
  // About two shares per thread in all, each range's in proportion to it.
  std::vector<size_t> job_of_share;
  for (size_t j = 0; j < jobs.size(); ++j) {
    split_job& job = jobs[j];
    job.first_share = job_of_share.size();
    job.shares = std::max<size_t>(1, 2 * pool.size() * job.keys.size() / total);
    job_of_share.insert(job_of_share.end(), job.shares, j);
  }
  std::vector<size_t> left_in(job_of_share.size());
  pool.for_each(job_of_share.size(), [&](size_t task) {
    split_job& job = jobs[job_of_share[task]];
    const size_t s = task - job.first_share;
    uint64_t* const first = job.keys.data() + share_start(job, s);
    const size_t size = share_start(job, s + 1) - share_start(job, s);
    const uint64_t pivot = job.pivot;
    left_in[task] =
        job.or_equal ? partition_alone(first, size, [pivot](uint64_t key) { return key <= pivot; })
                     : partition_alone(first, size, [pivot](uint64_t key) { return key < pivot; });
  });
  // The i-th misplaced key on each side trade places; each thread takes a
  // contiguous run of i, of one range.
  std::vector<std::pair<size_t, size_t>> swaps;  // (job, part)
  size_t misplaced_total = 0;
  for (split_job& job : jobs) {
    job.split = 0;
    for (size_t s = 0; s < job.shares; ++s) job.split += left_in[job.first_share + s];
    job.right_before.clear();
    job.left_after.clear();
    for (size_t s = 0; s < job.shares; ++s) {
      const size_t start = share_start(job, s);
      const size_t boundary = start + left_in[job.first_share + s];
      const size_t end = share_start(job, s + 1);
      const size_t right_end = std::min(end, job.split);
      if (boundary < right_end) job.right_before.push_back({boundary, right_end - boundary});
      const size_t left_start = std::max(start, job.split);
      if (boundary > left_start) job.left_after.push_back({left_start, boundary - left_start});
    }
    job.misplaced = 0;
    for (const stretch& each : job.right_before) job.misplaced += each.length;
    misplaced_total += job.misplaced;
  }
  if (misplaced_total == 0) return;
  for (size_t j = 0; j < jobs.size(); ++j) {
    split_job& job = jobs[j];
    job.parts =
        job.misplaced == 0 ? 0 : std::max<size_t>(1, pool.size() * job.misplaced / misplaced_total);
    for (size_t part = 0; part < job.parts; ++part) swaps.emplace_back(j, part);
  }
  pool.for_each(swaps.size(), [&](size_t task) {
    split_job& job = jobs[swaps[task].first];
    const size_t part = swaps[task].second;
    const size_t from = job.misplaced * part / job.parts;
    const size_t stop = job.misplaced * (part + 1) / job.parts;
    if (from < stop) swap_misplaced(job, from, stop);
  });
}

// Splits each range in two around a pivot from it: keys below the pivot, or
// where the pivot is the least key, keys up to it. A job's split is then the
// range's size when every key is equal and the range is sorted already.
void split_ranges(std::vector<split_job>& jobs, threads::worker_pool& pool) {
  for (split_job& job : jobs) {
    job.pivot = pick_pivot(job.keys);
    job.or_equal = false;
  }
  partition_shared(jobs, pool);
  std::vector<split_job> again;
  for (const split_job& job : jobs) {
    if (job.split != 0) continue;
    split_job retry;
    retry.keys = job.keys;
    retry.pivot = job.pivot;
    retry.or_equal = true;
    again.push_back(std::move(retry));
  }
  if (again.empty()) return;
  partition_shared(again, pool);
  for (size_t j = 0, k = 0; j < jobs.size(); ++j) {
    if (jobs[j].split == 0) jobs[j].split = again[k++].split;
  }
}

}  // namespace

bool sort_keys_to_bits(std::span<uint64_t> keys) { return sort_alone(keys, 0); }

bool sort_keys_to_bits(std::span<uint64_t> keys, threads::worker_pool& pool,
                       const sorted_range& sorted, uint64_t flip) {
  if (pool.size() == 1 || keys.size() < 2 * least_split_size) {
    const bool ordered = sort_alone(keys, flip);
    if (sorted) sorted(0, keys.size());
    return ordered;
  }
  struct range {
    std::span<uint64_t> keys;
    bool all_equal = false;
  };
  // Split level by level until there are a few ranges per thread, so that
  // ranges of different sizes still keep every thread busy. While there are
  // fewer ranges than threads, all threads share the partitions of a level;
  // after that, each thread partitions whole ranges of its own.
  const size_t wanted = pool.size() * 4;
  threads::worker_pool alone(1);
  std::vector<range> ranges{{keys}};
  while (ranges.size() < wanted) {
    std::vector<size_t> splittable;
    for (size_t r = 0; r < ranges.size(); ++r) {
      if (!ranges[r].all_equal && ranges[r].keys.size() >= 2 * least_split_size)
        splittable.push_back(r);
    }
    if (splittable.empty()) break;
    std::vector<split_job> jobs(splittable.size());
    for (size_t i = 0; i < splittable.size(); ++i) jobs[i].keys = ranges[splittable[i]].keys;
    if (splittable.size() >= pool.size()) {
      pool.for_each(jobs.size(), [&](size_t i) {
        std::vector<split_job> one(1);
        one[0].keys = jobs[i].keys;
        split_ranges(one, alone);
        jobs[i].split = one[0].split;
      });
    } else {
      split_ranges(jobs, pool);
    }
    std::vector<range> next;
    for (size_t r = 0, i = 0; r < ranges.size(); ++r) {
      if (i < splittable.size() && splittable[i] == r) {
        const split_job& job = jobs[i++];
        if (job.split == job.keys.size()) {
          next.push_back({job.keys, true});
        } else {
          next.push_back({job.keys.subspan(0, job.split)});
          next.push_back({job.keys.subspan(job.split)});
        }
      } else {
        next.push_back(ranges[r]);
      }
    }
    ranges = std::move(next);
  }
  // Each thread sorts a range and hands it on at once, so that it can be
  // written while later ranges are still being sorted.
  std::vector<char> ordered(ranges.size(), 1);
  pool.for_each(ranges.size(), [&](size_t r) {
    if (ranges[r].all_equal) {
      for (uint64_t& key : ranges[r].keys) key = bits_of_key(key ^ flip);
    } else {
      ordered[r] = sort_alone(ranges[r].keys, flip) ? 1 : 0;
    }
    if (sorted)
      sorted(static_cast<size_t>(ranges[r].keys.data() - keys.data()), ranges[r].keys.size());
  });
  return std::all_of(ordered.begin(), ordered.end(), [](char each) { return each != 0; });
}

}  // namespace kelvane::sort
