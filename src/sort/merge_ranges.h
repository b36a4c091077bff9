// The merge of sorted ranges of a file of values: one cursor with a read
// window per range, and a tournament (loser) tree that picks the current
// value of least key (value_order.h); on equal keys the range listed first
// wins, so equal values keep the order of the list. Every pass of the merge,
// on one thread or many, runs through here.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "os/file.h"
#include "sort/buffer_layout.h"
#include "sort/loser_tree.h"

namespace kelvane::sort {

struct buffer_cursor {
  int64_t next_offset;  // first byte of the range not yet read into the window
  int64_t end_offset;   // one past the range's last byte
  size_t position;      // index of the current value in the window
  size_t count;         // values the last refill placed in the window
  uint64_t* window;     // the values' bits
  size_t window_capacity;
};

// Refills a used-up window with one positioned read, then returns the bits
// of the cursor's current value. It does not advance the cursor.
inline uint64_t peek_value(buffer_cursor& cursor, os::file_handle& file) {
  if (cursor.position == cursor.count) {
    const int64_t room = static_cast<int64_t>(cursor.window_capacity * sizeof(uint64_t));
    const int64_t length = std::min(room, cursor.end_offset - cursor.next_offset);
    file.read_exact_at(reinterpret_cast<char*>(cursor.window), static_cast<size_t>(length),
                       cursor.next_offset);
    cursor.next_offset += length;
    cursor.count = static_cast<size_t>(length) / sizeof(uint64_t);
    cursor.position = 0;
  }
  return cursor.window[cursor.position];
}

// What a merge tells of its reading: nothing.
struct unheeded_reads {
  void operator()(size_t, int64_t) const {}
};

// Hands the bits of every value of the ranges to sink, in the order of
// Keys::key with ties in list order. Each non-empty range gets a window of
// window_size values from memory, in list order. Before a window is read
// again, done(r, offset) tells that range r is read no more before offset.
template <typename Keys, typename Sink, typename Done = unheeded_reads>
void merge_ranges(os::file_handle& file, std::span<const buffer_range> ranges,
                  std::span<uint64_t> memory, size_t window_size, Keys, Sink&& sink,
                  Done done = {}) {
  std::vector<buffer_cursor> cursors;
  std::vector<size_t> range_of;  // each cursor's index in ranges
  cursors.reserve(ranges.size());
  range_of.reserve(ranges.size());
  int64_t remaining = 0;
  for (const buffer_range& range : ranges) {
    if (range.end <= range.start) continue;
    uint64_t* const window = memory.data() + cursors.size() * window_size;
    cursors.push_back(buffer_cursor{range.start, range.end, 0, 0, window, window_size});
    range_of.push_back(static_cast<size_t>(&range - ranges.data()));
    remaining += (range.end - range.start) / static_cast<int64_t>(sizeof(uint64_t));
  }
  if (cursors.empty()) return;
  std::vector<leaf_key> keys;
  keys.reserve(cursors.size());
  for (size_t i = 0; i < cursors.size(); ++i) {
    keys.push_back({Keys::key(peek_value(cursors[i], file)), i});
  }
  loser_tree tree(std::move(keys));

  const size_t leaves = cursors.size();
  for (; remaining > 0; --remaining) {
    const size_t index = tree.winner();
    buffer_cursor& cursor = cursors[index];
    sink(cursor.window[cursor.position]);
    ++cursor.position;
    if (cursor.position < cursor.count) {
      tree.replace_winner({Keys::key(cursor.window[cursor.position]), index});
    } else if (cursor.next_offset < cursor.end_offset) {
      done(range_of[index], cursor.next_offset);
      tree.replace_winner({Keys::key(peek_value(cursor, file)), index});
    } else {
      tree.replace_winner(used_up_key(index, leaves));
    }
  }
}

}  // namespace kelvane::sort
