// Filling one block from the input's text. Each round takes the whole lines
// that are buffered, up to as many as the block has room for, cuts them at
// line ends into pieces, and the threads convert the pieces side by side
// into disjoint parts of the block: every piece first counts its lines, so
// that each knows where its values go. The parts are then closed up, and the
// lines that are not numbers are reported piece by piece, so in input order.
// A piece marks where its invalid lines start, one bit for each byte of its
// text, so a round of any text is converted whole, whatever it holds, in
// memory of a fixed share of the text buffer. A line longer than the buffer
// is read as a stream (streamed_line.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "sort/block_text.h"
#include "sort/invalid_lines.h"
#include "threads/worker_pool.h"

namespace kelvane::sort {

class block_filler {
 public:
  // flip is what each value's key is flipped by (value_order.h).
  block_filler(block_text& text, threads::worker_pool& pool, uint64_t flip = 0);

  // While the block's memory is still being written out from the last
  // block, wait_for_room(end) returns once the memory before end may be
  // written; before_console runs before the filling prints, so that the
  // last block's line comes first. Either may be empty.
  void wait_for_writes(std::function<void(const uint64_t* end)> wait_for_room,
                       std::function<void()> before_console) {
    wait_for_room_ = std::move(wait_for_room);
    before_console_ = std::move(before_console);
  }

  // Fills the block with values until it is full or the input has ended,
  // and returns their count. A block that is full closes at once, even if
  // only empty or invalid lines are left: those belong to the next block.
  size_t fill(std::span<uint64_t> block);
  // True once the last line has been taken.
  bool at_end() const { return at_end_; }
  // Goes on with the next input, once this one is at its end: a text of the
  // same buffer size.
  void next_input(block_text& text) {
    text_ = &text;
    at_end_ = false;
  }

 private:
  struct piece {
    std::string_view text;
    size_t lines = 0;           // LFs in text
    size_t first = 0;           // where in the block its values start
    size_t values = 0;          // values it converted
    size_t consumed = 0;        // bytes of text it got through
    size_t invalid = 0;         // lines that are no number
    uint64_t* marks = nullptr;  // bit i set: an invalid line starts at text[i]
  };

  // One round over the buffered whole lines; returns the values added.
  size_t fill_round(std::string_view lines, uint64_t* room, size_t free);
  void cut_into_pieces(std::string_view lines, size_t free);
  void report_invalid(const piece& p);

  block_text* text_;
  threads::worker_pool& pool_;
  uint64_t flip_;
  std::function<void(const uint64_t*)> wait_for_room_;
  std::function<void()> before_console_;
  std::vector<piece> pieces_;
  // The pieces' marks, each piece's words its own, so that no two threads
  // write one word: a bit per byte of the buffer, and a word per piece for
  // where the pieces' edges fall within words.
  std::unique_ptr<uint64_t[]> marks_;
  invalid_line_messages messages_;
  bool at_end_ = false;
};

}  // namespace kelvane::sort
