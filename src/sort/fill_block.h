// Filling one block from the input's text. Each round takes the whole lines
// that are buffered, up to as many as the block has room for, cuts them at
// line ends into pieces, and the threads convert the pieces side by side
// into disjoint parts of the block: every piece first counts its lines, so
// that each knows where its values go. The parts are then closed up, and the
// lines that are not numbers are reported piece by piece, so in input order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "sort/block_text.h"
#include "threads/worker_pool.h"

namespace kelvane::sort {

class block_filler {
 public:
  block_filler(block_text& text, threads::worker_pool& pool);

  // Adds values to block[0, count) until it is full or the input has ended,
  // and returns the new count. A block that is full closes at once, even if
  // only empty or invalid lines are left: those belong to the next block.
  size_t fill(std::span<uint64_t> block, size_t count);
  // True once the last line has been taken.
  bool at_end() const { return at_end_; }

 private:
  struct piece {
    std::string_view text;
    size_t lines = 0;     // LFs in text
    size_t first = 0;     // where in the block its values start
    size_t values = 0;    // values it converted
    size_t consumed = 0;  // bytes of text it got through
    std::vector<std::string_view> invalid;
  };

  // One round over the buffered whole lines; returns the values added.
  size_t fill_round(std::string_view lines, uint64_t* room, size_t free);
  void cut_into_pieces(std::string_view lines, size_t free);

  block_text& text_;
  threads::worker_pool& pool_;
  std::vector<piece> pieces_;
  bool at_end_ = false;
};

}  // namespace kelvane::sort
