// A tournament tree of losers over the current keys of k runs: the winner
// is at hand, and replacing it costs one match per level, log2(k) in all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace kelvane::sort {

// What a leaf competes with: its current key and a rank that breaks ties.
// Live runs rank by their index in the file; a used-up run competes with
// the largest key and a rank above every live one, so it loses to
// everything, a live largest key included, and the tree needs no other
// special case.
struct leaf_key {
  uint64_t key;
  size_t rank;
};

inline bool beats(const leaf_key& a, const leaf_key& b) {
  return a.key < b.key || (a.key == b.key && a.rank < b.rank);
}

inline leaf_key used_up_key(size_t index, size_t leaves) {
  return {std::numeric_limits<uint64_t>::max(), leaves + index};
}

// The implicit layout: internal node j has children 2j and 2j + 1, and leaf
// i sits at node k + i. Each internal node keeps the loser of the match
// played there, its key and its leaf together, so that a match reads one
// node and not a key elsewhere through an index; the overall winner is kept
// apart. At least one key.
class loser_tree {
 public:
  explicit loser_tree(std::vector<leaf_key> keys) : leaves_(keys.size()), nodes_(leaves_) {
    std::vector<entry> winners(2 * leaves_);
    for (size_t i = 0; i < leaves_; ++i) winners[leaves_ + i] = {keys[i], i};
    for (size_t node = leaves_ - 1; node >= 1; --node) {
      const entry& left = winners[2 * node];
      const entry& right = winners[2 * node + 1];
      const bool right_wins = beats(right.key, left.key);
      winners[node] = right_wins ? right : left;
      nodes_[node] = right_wins ? left : right;
    }
    winner_ = winners[1];
  }

  size_t winner() const { return winner_.leaf; }
  // The winner's rank: at least the leaf count once every run is used up.
  size_t winning_rank() const { return winner_.key.rank; }

  // The winner's key has changed: replay its matches up to the root.
  void replace_winner(leaf_key key) {
    entry candidate{key, winner_.leaf};
    for (size_t node = (leaves_ + candidate.leaf) / 2; node >= 1; node /= 2) {
      if (beats(nodes_[node].key, candidate.key)) std::swap(candidate, nodes_[node]);
    }
    winner_ = candidate;
  }

 private:
  struct entry {
    leaf_key key;
    size_t leaf;
  };

  size_t leaves_;
  std::vector<entry> nodes_;  // nodes_[0] unused
  entry winner_{};
};

}  // namespace kelvane::sort
