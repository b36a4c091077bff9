#include "sort/fill_block.h"

#include <algorithm>
#include <cstring>

#include "os/console.h"
#include "sort/invalid_line.h"
#include "sort/value_keys.h"
#include "text/to_double.h"

namespace kelvane::sort {
namespace {

// A piece stops early once it has this many invalid lines to report, so that
// a file of junk holds no more than this per piece in memory; the rest of
// the text waits for the next round.
constexpr size_t most_invalid_per_piece = 4096;

// Converts the piece's lines into out, at most most_values of them, and
// stops at the first line that would exceed either limit.
void convert_piece(std::string_view text, uint64_t* out, size_t most_values,
                   std::vector<std::string_view>& invalid, size_t& values, size_t& consumed) {
  const char* at = text.data();
  const char* const end = at + text.size();
  size_t count = 0;
  while (at != end) {
    if (count == most_values || invalid.size() == most_invalid_per_piece) break;
    const char* line_end =
        static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    const char* const next = line_end + 1;
    if (line_end != at && line_end[-1] == '\r') --line_end;
    const std::string_view line(at, static_cast<size_t>(line_end - at));
    at = next;
    if (line.empty()) continue;
    const std::optional<double> value = text::parse_double(line);
    if (!value) {
      invalid.push_back(line);
      continue;
    }
    out[count++] = key_of(*value);
  }
  values = count;
  consumed = static_cast<size_t>(at - text.data());
}

size_t line_ends_in(std::string_view text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The length of the text's first `lines` lines, line ends included.
size_t length_of_lines(std::string_view text, size_t lines) {
  size_t length = 0;
  for (size_t line = 0; line < lines; ++line) {
    length = static_cast<size_t>(static_cast<const char*>(std::memchr(text.data() + length, '\n',
                                                                      text.size() - length)) -
                                 text.data()) +
             1;
  }
  return length;
}

}  // namespace

block_filler::block_filler(block_text& text, threads::worker_pool& pool)
    : text_(text), pool_(pool) {}

size_t block_filler::fill(std::span<uint64_t> block, size_t count) {
  while (count < block.size() && !at_end_) {
    const std::string_view lines = text_.whole_lines();
    if (!lines.empty()) {
      count += fill_round(lines, block.data() + count, block.size() - count);
      continue;
    }
    if (text_.fill()) continue;
    // The input has ended without a line end: what is left, possibly
    // nothing, is the last line, and a CR at its end is text.
    const std::string_view rest = text_.unread();
    text_.consume(rest.size());
    at_end_ = true;
    if (rest.empty()) break;
    if (const std::optional<double> value = text::parse_double(rest)) {
      block[count++] = key_of(*value);
    } else {
      report_invalid_number(rest);
    }
  }
  return count;
}

void block_filler::cut_into_pieces(std::string_view lines, size_t free) {
  // Several pieces per thread even out lines of different cost.
  const size_t wanted = pool_.size() == 1 ? 1 : pool_.size() * 4;
  pieces_.resize(wanted);
  size_t start = 0;
  for (size_t k = 0; k < wanted; ++k) {
    size_t end = lines.size();
    if (k + 1 < wanted) {
      end = std::max(start, lines.size() * (k + 1) / wanted);
      if (end < lines.size()) {
        // Just past the LF that ends the line holding byte end - 1.
        const void* lf =
            end == 0 ? nullptr : std::memchr(lines.data() + end - 1, '\n', lines.size() - end + 1);
        end = lf == nullptr ? start
                            : static_cast<size_t>(static_cast<const char*>(lf) - lines.data()) + 1;
        end = std::max(end, start);
      }
    }
    pieces_[k].text = lines.substr(start, end - start);
    pieces_[k].invalid.clear();
    start = end;
  }
  if (wanted == 1) {
    pieces_[0].first = 0;
    pieces_[0].lines = free;  // a bound, not a count: the converter stops there
    return;
  }
  pool_.for_each(wanted, [&](size_t k) { pieces_[k].lines = line_ends_in(pieces_[k].text); });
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

size_t block_filler::fill_round(std::string_view lines, uint64_t* room, size_t free) {
  cut_into_pieces(lines, free);
  pool_.for_each(pieces_.size(), [&](size_t k) {
    piece& p = pieces_[k];
    convert_piece(p.text, room + p.first, p.lines, p.invalid, p.values, p.consumed);
  });
  // Close up the parts and report, in input order, up to the first piece
  // that stopped short: what follows it is read again in the next round.
  size_t added = 0;
  size_t consumed = 0;
  for (piece& p : pieces_) {
    if (p.first != added && p.values > 0) {
      std::memmove(room + added, room + p.first, p.values * sizeof(uint64_t));
    }
    added += p.values;
    for (const std::string_view line : p.invalid) report_invalid_number(line);
    consumed += p.consumed;
    if (p.consumed < p.text.size()) break;
  }
  text_.consume(consumed);
  return added;
}

}  // namespace kelvane::sort
