// A tournament tree of losers over the current values of k runs: the winner
// is at hand, and replacing it costs one match per level, log2(k) in all.
#pragma once

#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

namespace kelvane::sort {

// What a leaf competes with: its current value and a rank that breaks ties.
// Live runs rank by their index in the file; a used-up run competes with
// +infinity and a rank above every live one, so it loses to everything, a
// live +infinity included, and the tree needs no other special case.
struct leaf_key {
  double value;
  size_t rank;
};

inline bool beats(const leaf_key& a, const leaf_key& b) {
  return a.value < b.value || (a.value == b.value && a.rank < b.rank);
}

inline leaf_key used_up_key(size_t index, size_t leaves) {
  return {std::numeric_limits<double>::infinity(), leaves + index};
}

// The implicit layout: internal node j has children 2j and 2j + 1, and leaf
// i sits at node leaves + i. Each internal node keeps the loser of the match
// played there; the overall winner is kept apart.
class loser_tree {
 public:
  explicit loser_tree(std::vector<leaf_key> keys) : keys_(std::move(keys)), losers_(keys_.size()) {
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

}  // namespace kelvane::sort
