#include "sort/merge_buffers.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "os/console.h"
#include "sort/buffer_layout.h"

namespace kelvane::sort {
namespace {

constexpr int64_t values_per_dot = 100000;

// What a leaf of the tree competes with: its current value and a rank that
// breaks ties. Live cursors rank by buffer index; a used-up cursor competes
// with +infinity and a rank above every live one, so it loses to everything,
// a live +infinity included, and the tree needs no other special case.
struct leaf_key {
  double value;
  size_t rank;
};

bool beats(const leaf_key& a, const leaf_key& b) {
  return a.value < b.value || (a.value == b.value && a.rank < b.rank);
}

// A loser tree in the implicit layout: internal node j has children 2j and
// 2j + 1, and leaf i sits at node leaves + i. Each internal node keeps the
// loser of the match played there; the overall winner is kept apart.
class loser_tree {
 public:
  explicit loser_tree(std::vector<leaf_key> keys)
      : keys_(std::move(keys)), losers_(keys_.size()) {
    const size_t leaves = keys_.size();
    std::vector<size_t> winners(2 * leaves);
    for (size_t i = 0; i < leaves; ++i) winners[leaves + i] = i;
    for (size_t node = leaves - 1; node >= 1; --node) {
      const size_t left = winners[2 * node];
      const size_t right = winners[2 * node + 1];
      const bool right_wins = beats(keys_[right], keys_[left]);
      winners[node] = right_wins ? right : left;
      losers_[node] = right_wins ? left : right;
    }
    winner_ = leaves == 1 ? 0 : winners[1];
  }

  size_t winner() const { return winner_; }
  double winning_value() const { return keys_[winner_].value; }

  // The winner's key has changed: replay its matches up to the root.
  void replace_winner(leaf_key key) {
    keys_[winner_] = key;
    size_t candidate = winner_;
    for (size_t node = (keys_.size() + winner_) / 2; node >= 1; node /= 2) {
      if (beats(keys_[losers_[node]], keys_[candidate])) std::swap(candidate, losers_[node]);
    }
    winner_ = candidate;
  }

 private:
  std::vector<leaf_key> keys_;
  std::vector<size_t> losers_;
  size_t winner_ = 0;
};

}  // namespace

too_many_buffers::too_many_buffers(int64_t buffer_count, int64_t block)
    : std::runtime_error("too many buffers"), buffers(buffer_count), block_size(block) {}

double peek_value(buffer_cursor& cursor, os::file_handle& temporary) {
  if (cursor.position == cursor.count) {
    const int64_t room = static_cast<int64_t>(cursor.window_capacity * sizeof(double));
    const int64_t length = std::min(room, cursor.end_offset - cursor.next_offset);
    temporary.read_exact_at(reinterpret_cast<char*>(cursor.window), static_cast<size_t>(length),
                            cursor.next_offset);
    cursor.next_offset += length;
    cursor.count = static_cast<size_t>(length) / sizeof(double);
    cursor.position = 0;
  }
  return cursor.window[cursor.position];
}

void merge_buffers(os::file_handle& temporary, text::line_writer& output, int64_t block_size,
                   std::span<double> memory) {
  const int64_t total_size = temporary.size();
  const int64_t ranges = range_count(total_size, block_size);
  std::vector<buffer_cursor> cursors;
  if (ranges > 0) {
    const int64_t window = window_values(ranges, block_size);
    if (window == 0) throw too_many_buffers(ranges, block_size);
    const size_t window_size = static_cast<size_t>(window);
    cursors.reserve(static_cast<size_t>(ranges));
    for (int64_t k = 0; k < ranges; ++k) {
      const buffer_range range = range_of(k, total_size, block_size);
      double* const start = memory.data() + static_cast<size_t>(k) * window_size;
      cursors.push_back(buffer_cursor{range.start, range.end, 0, 0, start, window_size});
    }
  }
  os::console_write("Merging buffers to output file...\n");
  os::console_flush();
  if (cursors.empty()) return;

  std::vector<leaf_key> keys;
  keys.reserve(cursors.size());
  for (size_t i = 0; i < cursors.size(); ++i) keys.push_back({peek_value(cursors[i], temporary), i});
  loser_tree tree(std::move(keys));

  const size_t leaves = cursors.size();
  const int64_t total_values = total_size / static_cast<int64_t>(sizeof(double));
  for (int64_t written = 1; written <= total_values; ++written) {
    output.write_value(tree.winning_value());
    if (written % values_per_dot == 0) {
      os::console_write(".");
      os::console_flush();
    }
    const size_t index = tree.winner();
    buffer_cursor& cursor = cursors[index];
    ++cursor.position;
    if (cursor.position < cursor.count) {
      tree.replace_winner({cursor.window[cursor.position], index});
    } else if (cursor.next_offset < cursor.end_offset) {
      tree.replace_winner({peek_value(cursor, temporary), index});
    } else {
      tree.replace_winner({std::numeric_limits<double>::infinity(), leaves + index});
    }
  }
}

}  // namespace kelvane::sort
