// Cutting a merge of sorted ranges into pieces that threads can merge apart.
// The merge's order is a total one: by key (value_order.h), then by range,
// then by place in the range, which is exactly the order in which a merge of
// the whole writes the values. A splitter is one value of one range; a piece
// holds the values from one splitter up to the next, found in every range by
// binary search, so pieces put side by side give the merge of the whole,
// ties and signed zeros included. A cut that keeps equal values together
// puts every value equal to a splitter's (as doubles compare) after it, so
// that no two pieces share a value: what a merge that drops repeats needs.
//
// Splitters come from samples: every stride-th value of each range, merged
// in that order, and every so many of them taken. A piece then holds its
// intended number of values give or take ranges x stride.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "os/file.h"
#include "sort/buffer_layout.h"
#include "sort/value_order.h"
#include "threads/worker_pool.h"

namespace kelvane::sort {

struct splitter {
  uint64_t key;   // the cut's key of its value
  size_t range;   // which range it is in
  int64_t index;  // its place in that range, in values
};

class range_splitters {
 public:
  // samples is memory for the samples: at least one value per range.
  range_splitters(os::file_handle& file, std::span<const buffer_range> ranges, int64_t piece_values,
                  std::span<uint64_t> samples, threads::worker_pool& pool, value_order order,
                  bool equal_values_together);

  size_t piece_count() const { return splitters_.size() + 1; }
  // How far before a boundary in a range the search for it may read, in
  // values: none of it reads before index b - searched_before() of a range
  // where the boundary is b.
  int64_t searched_before() const { return stride_; }

  // Where boundary k lies in every range, in values: boundary 0 is every
  // range's start, boundary piece_count() every range's end, the others the
  // splitters'. Piece p lies between boundaries p and p + 1; each is a search
  // of every range, so a caller finds each once (piece_bounds.h).
  std::vector<int64_t> boundary(size_t k) const;
  // The piece between two boundaries, as byte ranges, one per range.
  std::vector<buffer_range> between(const std::vector<int64_t>& from,
                                    const std::vector<int64_t>& to) const;

  // The number of values before the piece, over all ranges.
  int64_t values_before(std::span<const buffer_range> piece) const;

 private:
  // The number of values of range r that come before s.
  int64_t count_before(const splitter& s, size_t r) const;
  uint64_t key_at(size_t r, int64_t index) const;
  void read_samples(size_t r);
  uint64_t key_of(uint64_t bits) const;
  // Whether a value of range r with this key comes before s.
  bool before(uint64_t key, size_t r, const splitter& s) const;

  os::file_handle& file_;
  value_order order_;
  bool together_;
  std::vector<buffer_range> ranges_;
  int64_t stride_ = 1;
  std::vector<size_t> first_sample_;  // where each range's samples begin
  std::span<uint64_t> samples_;
  std::vector<splitter> splitters_;
};

}  // namespace kelvane::sort
