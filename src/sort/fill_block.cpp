#include "sort/fill_block.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "sort/streamed_line.h"
#include "sort/value_keys.h"
#include "text/line_end.h"
#include "text/to_double.h"

namespace kelvane::sort {
namespace {

constexpr size_t word_bits = 64;

size_t words_for(size_t bytes) { return (bytes + word_bits - 1) / word_bits; }

// The least text worth a piece of its own.
constexpr size_t least_piece_bytes = size_t{16} << 10;

// Pieces per round: several per thread even out lines of different cost.
size_t pieces_for(const threads::worker_pool& pool) {
  return pool.size() == 1 ? 1 : pool.size() * 4;
}

// The length of the text's first `lines` lines, line ends included.
size_t length_of_lines(std::string_view text, size_t lines) {
  const char* at = text.data();
  for (size_t line = 0; line < lines; ++line) {
    at = text::find_line_end(at, text.data() + text.size()) + 1;
  }
  return static_cast<size_t>(at - text.data());
}

}  // namespace

block_filler::block_filler(block_text& text, threads::worker_pool& pool, uint64_t flip)
    : text_(&text),
      pool_(pool),
      flip_(flip),
      // Each piece's words start one word later than its offset alone would
      // put them, so that a word that two pieces' edges share is never both
      // pieces'.
      marks_(std::make_unique_for_overwrite<uint64_t[]>(words_for(text.capacity()) +
                                                        pieces_for(pool) + 1)) {}

namespace {

// Converts the piece's lines into out, at most most_values of them, and
// stops at the first line that would exceed that. The start of each line
// that is no number is marked, for the report.
void convert_piece(std::string_view text, uint64_t* out, size_t most_values, uint64_t flip,
                   uint64_t* marks, size_t& values, size_t& invalid, size_t& consumed) {
  const char* at = text.data();
  const char* const end = at + text.size();
  size_t count = 0;
  invalid = 0;
  while (at != end && count != most_values) {
    const char* const line_end = text::find_line_end(at, end);
    const char* const start = at;
    const std::string_view line =
        text::line_before_end({start, static_cast<size_t>(line_end - start)});
    at = line_end + 1;
    if (line.empty()) continue;
    const std::optional<double> value = text::parse_double(line);
    if (value) {
      out[count++] = key_of(*value) ^ flip;
      continue;
    }
    // The piece's words are cleared only once it has a line to mark.
    if (invalid++ == 0) std::fill(marks, marks + words_for(text.size()), 0);
    const auto offset = static_cast<size_t>(start - text.data());
    marks[offset / word_bits] |= uint64_t{1} << (offset % word_bits);
  }
  values = count;
  consumed = static_cast<size_t>(at - text.data());
}

}  // namespace

size_t block_filler::fill(std::span<uint64_t> block) {
  size_t count = 0;
  while (count < block.size() && !at_end_) {
    const std::string_view lines = text_->whole_lines();
    if (!lines.empty()) {
      count += fill_round(lines, block.data() + count, block.size() - count);
      continue;
    }
    if (!text_->ended() && text_->has_room() && text_->fill()) continue;
    if (text_->ended() && text_->unread().empty()) {
      at_end_ = true;
      break;
    }
    // The next line fills the buffer without a line end, or is the last
    // line: it is read as a stream, and prints as it reads.
    if (before_console_) before_console_();
    bool last_line = false;
    if (const std::optional<double> value = read_streamed_line(*text_, last_line)) {
      if (wait_for_room_) wait_for_room_(block.data() + count + 1);
      block[count++] = key_of(*value) ^ flip_;
    }
    at_end_ = last_line;
  }
  return count;
}

void block_filler::cut_into_pieces(std::string_view lines, size_t free) {
  // A little text, as a pipe gives it, is not worth many pieces.
  const size_t wanted = std::clamp<size_t>(lines.size() / least_piece_bytes, 1, pieces_for(pool_));
  pieces_.resize(wanted);
  size_t start = 0;
  for (size_t k = 0; k < wanted; ++k) {
    size_t end = lines.size();
    if (k + 1 < wanted) {
      end = std::max(start, lines.size() * (k + 1) / wanted);
      if (end < lines.size()) {
        // Just past the LF that ends the line holding byte end - 1.
        const char* lf =
            end == 0 ? nullptr
                     : text::find_line_end(lines.data() + end - 1, lines.data() + lines.size());
        end = lf == nullptr ? start : static_cast<size_t>(lf - lines.data()) + 1;
        end = std::max(end, start);
      }
    }
    pieces_[k].text = lines.substr(start, end - start);
    pieces_[k].marks = marks_.get() + start / word_bits + k;
    start = end;
  }
  if (wanted == 1) {
    pieces_[0].first = 0;
    pieces_[0].lines = free;  // a bound, not a count: the converter stops there
    return;
  }
  pool_.for_each(wanted,
                 [&](size_t k) { pieces_[k].lines = text::count_line_ends(pieces_[k].text); });
  // Keep only as many lines as the block has room for.
  size_t first = 0;
  for (size_t k = 0; k < wanted; ++k) {
    piece& p = pieces_[k];
    p.first = first;
    if (first + p.lines > free) {
      p.lines = free - first;
      p.text = p.text.substr(0, length_of_lines(p.text, p.lines));
    }
    first += p.lines;
  }
}

void block_filler::report_invalid(const piece& p) {
  const char* const end = p.text.data() + p.consumed;
  for (size_t word = 0; word < words_for(p.consumed); ++word) {
    for (uint64_t bits = p.marks[word]; bits != 0; bits &= bits - 1) {
      const char* const start =
          p.text.data() + word * word_bits + static_cast<size_t>(std::countr_zero(bits));
      const char* const line_end = text::find_line_end(start, end);
      messages_.add(text::line_before_end({start, static_cast<size_t>(line_end - start)}));
    }
  }
}

size_t block_filler::fill_round(std::string_view lines, uint64_t* room, size_t free) {
  cut_into_pieces(lines, free);
  pool_.for_each(pieces_.size(), [&](size_t k) {
    piece& p = pieces_[k];
    if (wait_for_room_) wait_for_room_(room + p.first + std::min(p.lines, free - p.first));
    convert_piece(p.text, room + p.first, p.lines, flip_, p.marks, p.values, p.invalid, p.consumed);
  });
  // Close up the parts and report, in input order. Only the one piece of a
  // one-thread round can stop short, when the block is full: what follows
  // it is read again in the next round.
  size_t added = 0;
  size_t consumed = 0;
  if (before_console_ &&
      std::any_of(pieces_.begin(), pieces_.end(), [](const piece& p) { return p.invalid > 0; })) {
    before_console_();
  }
  for (const piece& p : pieces_) {
    if (p.first != added && p.values > 0) {
      std::memmove(room + added, room + p.first, p.values * sizeof(uint64_t));
    }
    added += p.values;
    if (p.invalid > 0) report_invalid(p);
    consumed += p.consumed;
  }
  messages_.flush();
  text_->consume(consumed);
  return added;
}

}  // namespace kelvane::sort
