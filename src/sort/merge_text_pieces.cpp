#include "sort/merge_text_pieces.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "sort/for_each_piece.h"
#include "sort/loser_tree.h"
#include "sort/merge_progress.h"
#include "sort/ordered_lines.h"
#include "text/line_end.h"
#include "text/to_double.h"
#include "text/value_text.h"

namespace kelvane::sort {
namespace {

// What only the merge on one thread may handle: the attempt stops.
struct gave_up {};

// Inputs of less than this in all are merged on one thread, faster than
// threads could start and the inputs be cut.
constexpr int64_t least_total = int64_t{1} << 20;
// Each input's window in a piece: as on one thread, an equal share of the
// block, and no less.
constexpr size_t least_window = 4096;
// A thread's buffer for the samples and the searches, and the reads they
// take: a sample needs a line or two.
constexpr size_t probe_buffer = size_t{64} << 10;
constexpr size_t probe_read = 512;
// A search for a cut reads lines in order once it is down to this stretch.
constexpr int64_t scan_stretch = 2048;
// Each slot's text: a piece's text mostly fits it, so that pieces after the
// one being written do not wait to go on.
constexpr size_t slot_text_bytes = size_t{1} << 20;
constexpr size_t most_pieces = size_t{1} << 16;
constexpr size_t most_samples = size_t{1} << 20;

// The lines of one input that start from a line start up to a limit, read
// into a buffer of fixed size: no further than the limit while that holds
// whole lines, and on only to finish the line that crosses it.
class line_reader {
 public:
  line_reader(os::file_handle& file, int64_t file_size, std::span<char> buffer, size_t read_size)
      : file_(file), size_(file_size), buffer_(buffer), read_size_(read_size) {}

  void start(int64_t from, int64_t limit) {
    base_ = from;
    begin_ = 0;
    end_ = 0;
    limit_ = limit;
  }

  // The next line's text, without its line end, and where it starts; false
  // once no line starts before the limit. A line longer than the buffer
  // gives up.
  bool next(std::string_view& text, int64_t& start) {
    for (;;) {
      const int64_t at = base_ + static_cast<int64_t>(begin_);
      if (at >= limit_) return false;
      char* const data = buffer_.data();
      const char* const end = text::find_line_end(data + begin_, data + end_);
      if (end != nullptr) {
        text = text::line_before_end({data + begin_, static_cast<size_t>(end - data) - begin_});
        start = at;
        begin_ = static_cast<size_t>(end - data) + 1;
        return true;
      }
      const int64_t loaded_to = base_ + static_cast<int64_t>(end_);
      if (loaded_to >= size_) {
        // The file's last line, with no line end; its CR, if any, is text.
        text = {data + begin_, end_ - begin_};
        start = at;
        begin_ = end_;
        return true;
      }
      if (begin_ > 0) {
        std::memmove(data, data + begin_, end_ - begin_);
        base_ = at;
        end_ -= begin_;
        begin_ = 0;
      }
      if (end_ == buffer_.size()) throw gave_up{};
      const int64_t read_to = loaded_to < limit_ ? limit_ : size_;
      const size_t wanted = static_cast<size_t>(std::min<int64_t>(
          static_cast<int64_t>(std::min(read_size_, buffer_.size() - end_)), read_to - loaded_to));
      const size_t got = file_.read_some_at(data + end_, wanted, loaded_to);
      // A file that shrank under the run.
      if (got == 0) throw gave_up{};
      end_ += got;
    }
  }

 private:
  os::file_handle& file_;
  int64_t size_;
  std::span<char> buffer_;
  size_t read_size_;
  int64_t base_ = 0;  // where buffer_[0] lies in the file
  size_t begin_ = 0;
  size_t end_ = 0;
  int64_t limit_ = 0;
};

uint64_t bits_of(std::string_view line) {
  const std::optional<double> value = text::parse_double(line);
  if (!value) throw gave_up{};
  return std::bit_cast<uint64_t>(*value);
}

// The key that cuts: with unique, values equal as doubles stay in one piece,
// so that no piece drops a repeat of the piece before it.
uint64_t cut_key(uint64_t bits, const merge_files_settings& settings) {
  return settings.unique ? equality_key(bits, settings.order) : merge_key(bits, settings.order);
}

// Where a value line starts, and its cut_key; or, past an input's last
// value line, the file's size and past_every_key. Samples and cuts are both.
struct keyed_line {
  int64_t at;
  uint64_t key;
};

// Above the key of every number read, in every order: only NaNs, which no
// line reads as, map to it.
constexpr uint64_t past_every_key = std::numeric_limits<uint64_t>::max();

// The first line that holds a value and starts at or after offset and
// before limit; none when only empty lines do.
std::optional<keyed_line> first_value_line(line_reader& reader, int64_t offset, int64_t limit,
                                           const merge_files_settings& settings) {
  std::string_view text;
  int64_t start = 0;
  // From the byte before, so that a line starting at offset is found whole.
  reader.start(offset == 0 ? 0 : offset - 1, limit);
  if (offset != 0 && !reader.next(text, start)) return std::nullopt;
  while (reader.next(text, start)) {
    if (!text.empty()) return keyed_line{start, cut_key(bits_of(text), settings)};
  }
  return std::nullopt;
}

// Where in one input the lines of values up to splitter end, from the
// input's samples (each its first value line from an offset on): the first
// value line with a larger key, or the file's end. Every line of the last
// stretch is read, so that the value line before the cut is at most
// splitter and the one at it more, whatever the lines elsewhere; their
// order is for the pieces to check.
keyed_line find_cut(line_reader& reader, std::span<const keyed_line> samples, int64_t file_size,
                    uint64_t splitter, const merge_files_settings& settings) {
  const auto first_after = std::partition_point(
      samples.begin(), samples.end(), [&](const keyed_line& s) { return s.key <= splitter; });
  if (first_after == samples.begin()) {
    return {0, first_after == samples.end() ? past_every_key : first_after->key};
  }
  int64_t low = std::prev(first_after)->at;  // a value line at most splitter
  keyed_line high =
      first_after == samples.end() ? keyed_line{file_size, past_every_key} : *first_after;
  // No value line starts in [limit, high.at): each probe reads only up to
  // the limit, so that a long stretch of empty lines is read once a search.
  int64_t limit = high.at;
  while (limit - low > scan_stretch) {
    const int64_t middle = low + (limit - low) / 2;
    const std::optional<keyed_line> found = first_value_line(reader, middle, limit, settings);
    if (!found) {
      limit = middle;
    } else if (found->key > splitter) {
      high = *found;
      limit = found->at;
    } else {
      low = found->at;
    }
  }
  reader.start(low, limit);
  std::string_view text;
  int64_t start = 0;
  while (reader.next(text, start)) {
    if (text.empty()) continue;
    const uint64_t key = cut_key(bits_of(text), settings);
    if (key > splitter) return {start, key};
  }
  return high;
}

// One input's next value line in a piece, each checked against the one
// before as the merge on one thread checks it.
struct piece_cursor {
  explicit piece_cursor(line_reader from) : reader(from) {}

  line_reader reader;
  std::string_view text;
  uint64_t bits = 0;
  uint64_t key = 0;
  bool any = false;

  bool advance(value_order order) {
    int64_t start = 0;
    while (reader.next(text, start)) {
      if (text.empty()) continue;
      const uint64_t next_bits = bits_of(text);
      const uint64_t next_key = merge_key(next_bits, order);
      if (any && next_key < key) throw gave_up{};
      bits = next_bits;
      key = next_key;
      any = true;
      return true;
    }
    return false;
  }
};

// A piece's lines into its slot's text (ordered_lines.h): each line's text
// with the line end, or its value in the form asked for; with unique, a
// value equal to the one before dropped.
class text_sink {
 public:
  text_sink(ordered_lines& lines, size_t piece, std::span<char> text, std::vector<size_t>& marks,
            const merge_files_settings& settings)
      : text_(lines, piece, text, marks),
        settings_(settings),
        format_{settings.form.value_or(text::number_form::six_digits), settings.end} {}

  void add(uint64_t bits, std::string_view line) {
    const double value = std::bit_cast<double>(bits);
    if (settings_.unique && value == last_) return;
    // The longest line end is two bytes.
    const size_t most = settings_.form ? text::value_text_capacity : line.size() + 2;
    if (most > text_.capacity()) throw gave_up{};
    char* const at = text_.room(most);
    if (settings_.form) {
      text_.add(text::format_value_line(value, at, format_));
    } else {
      std::memcpy(at, line.data(), line.size());
      text_.add(line.size() + text::write_line_end(settings_.end, at + line.size()));
    }
    last_ = value;
  }

  void finish() { text_.finish(); }

 private:
  slot_text text_;
  const merge_files_settings& settings_;
  text::line_format format_;
  // Equal to no value, so that the first line is never dropped.
  double last_ = std::numeric_limits<double>::quiet_NaN();
};

// Splitters from the samples of all inputs, each sample standing for its
// share of its input's bytes: at even steps of those bytes, each one once.
std::vector<uint64_t> choose_splitters(const std::vector<std::vector<keyed_line>>& samples,
                                       std::span<const int64_t> sizes, size_t pieces) {
  struct weighed {
    uint64_t key;
    double bytes;
  };
  std::vector<weighed> keys;
  double total = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const double bytes = static_cast<double>(sizes[i]) / static_cast<double>(samples[i].size());
    for (const keyed_line& s : samples[i]) {
      if (s.key != past_every_key) keys.push_back({s.key, bytes});
    }
    total += static_cast<double>(sizes[i]);
  }
  std::sort(keys.begin(), keys.end(),
            [](const weighed& a, const weighed& b) { return a.key < b.key; });
  std::vector<uint64_t> splitters;
  double below = 0;
  size_t next = 1;
  for (const weighed& k : keys) {
    below += k.bytes;
    if (next < pieces && below >= total * static_cast<double>(next) / static_cast<double>(pieces)) {
      if (splitters.empty() || k.key > splitters.back()) splitters.push_back(k.key);
      while (next < pieces &&
             below >= total * static_cast<double>(next) / static_cast<double>(pieces)) {
        ++next;
      }
    }
  }
  return splitters;
}

// Where each input is cut: cuts[i][j] ends piece j in input i, and the last
// piece ends at the file's end. Gives up on what the samples or the searches
// find out of place.
struct piece_plan {
  size_t pieces = 0;
  std::vector<std::vector<int64_t>> cuts;
};

piece_plan plan_pieces(std::span<os::file_handle* const> inputs, std::span<const int64_t> sizes,
                       size_t wanted_pieces, const merge_files_settings& settings,
                       threads::worker_pool& pool) {
  const size_t count = inputs.size();
  // Four samples of every input to a piece, so that pieces come out near
  // their size however the inputs' values lie among each other.
  const size_t per_input = std::max<size_t>(1, std::min(4 * wanted_pieces, most_samples / count));
  const auto probes = std::make_unique_for_overwrite<char[]>(pool.size() * probe_buffer);
  const auto reader_of = [&](size_t input, size_t thread) {
    return line_reader(*inputs[input], sizes[input],
                       {probes.get() + thread * probe_buffer, probe_buffer}, probe_read);
  };
  std::vector<std::vector<keyed_line>> samples(count);
  for (size_t i = 0; i < count; ++i) {
    samples[i].resize(static_cast<size_t>(
        std::min(static_cast<int64_t>(per_input), std::max<int64_t>(sizes[i], 1))));
  }
  constexpr size_t samples_per_task = 256;
  std::vector<std::pair<size_t, size_t>> tasks;  // input, first sample or cut
  for (size_t i = 0; i < count; ++i) {
    for (size_t k = 0; k < samples[i].size(); k += samples_per_task) tasks.emplace_back(i, k);
  }
  pool.for_each_on_thread(tasks.size(), [&](size_t t, size_t thread) {
    const size_t i = tasks[t].first;
    const size_t first = tasks[t].second;
    line_reader reader = reader_of(i, thread);
    const auto offset = [&](size_t k) {
      return sizes[i] * static_cast<int64_t>(k) / static_cast<int64_t>(samples[i].size());
    };
    // Each sample reads no further than where the next one starts, so that
    // no stretch of empty lines is read by more than one; one that finds
    // none there is filled in from the next below.
    for (size_t k = first; k < std::min(first + samples_per_task, samples[i].size()); ++k) {
      samples[i][k] = first_value_line(reader, offset(k), offset(k + 1), settings)
                          .value_or(keyed_line{-1, past_every_key});
    }
  });
  for (size_t i = 0; i < count; ++i) {
    for (size_t k = samples[i].size(); k-- > 0;) {
      if (samples[i][k].at >= 0) continue;
      samples[i][k] =
          k + 1 < samples[i].size() ? samples[i][k + 1] : keyed_line{sizes[i], past_every_key};
    }
  }
  for (const std::vector<keyed_line>& of_input : samples) {
    for (size_t k = 1; k < of_input.size(); ++k) {
      if (of_input[k].key < of_input[k - 1].key) throw gave_up{};
    }
  }
  const std::vector<uint64_t> splitters = choose_splitters(samples, sizes, wanted_pieces);
  if (splitters.empty()) throw gave_up{};
  piece_plan plan{splitters.size() + 1, std::vector<std::vector<int64_t>>(count)};
  constexpr size_t cuts_per_task = 16;
  tasks.clear();
  for (size_t i = 0; i < count; ++i) {
    plan.cuts[i].resize(splitters.size());
    for (size_t j = 0; j < splitters.size(); j += cuts_per_task) tasks.emplace_back(i, j);
  }
  pool.for_each_on_thread(tasks.size(), [&](size_t t, size_t thread) {
    const size_t i = tasks[t].first;
    const size_t first = tasks[t].second;
    line_reader reader = reader_of(i, thread);
    std::optional<keyed_line> last;
    for (size_t j = first; j < std::min(first + cuts_per_task, splitters.size()); ++j) {
      // Splitters that fall between two neighbouring value lines of the
      // input, as many do of an input with few, cut it in one place.
      if (!last || splitters[j] >= last->key) {
        last = find_cut(reader, samples[i], sizes[i], splitters[j], settings);
      }
      plan.cuts[i][j] = last->at;
    }
  });
  // In an input out of order the cuts may cross.
  for (const std::vector<int64_t>& of_input : plan.cuts) {
    if (!std::is_sorted(of_input.begin(), of_input.end())) throw gave_up{};
  }
  return plan;
}

// Merges piece p of every input, each read through its window, into the
// sink: the one-thread merge's tournament and its tie rule.
void merge_piece(size_t p, std::span<os::file_handle* const> inputs, std::span<const int64_t> sizes,
                 const piece_plan& plan, std::span<char> windows, text_sink& sink,
                 value_order order) {
  const size_t count = inputs.size();
  const size_t window = windows.size() / count;
  std::vector<piece_cursor> cursors;
  cursors.reserve(count);
  std::vector<leaf_key> keys;
  for (size_t i = 0; i < count; ++i) {
    cursors.emplace_back(
        line_reader(*inputs[i], sizes[i], windows.subspan(i * window, window), window));
    cursors.back().reader.start(p == 0 ? 0 : plan.cuts[i][p - 1],
                                p + 1 == plan.pieces ? sizes[i] : plan.cuts[i][p]);
    keys.push_back(cursors.back().advance(order) ? leaf_key{cursors.back().key, i}
                                                 : used_up_key(i, count));
  }
  loser_tree tree(std::move(keys));
  while (tree.winning_rank() < count) {
    const size_t index = tree.winner();
    piece_cursor& cursor = cursors[index];
    sink.add(cursor.bits, cursor.text);
    tree.replace_winner(cursor.advance(order) ? leaf_key{cursor.key, index}
                                              : used_up_key(index, count));
  }
  sink.finish();
}

}  // namespace

// Memory that cannot be had ends the attempt too: one thread needs less.
text_pieces_outcome merge_text_pieces(std::span<os::file_handle* const> inputs,
                                      text::line_writer& output,
                                      const merge_files_settings& settings,
                                      threads::worker_pool& pool) {
  const size_t count = inputs.size();
  if (pool.size() < 2 || count == 0) return {};
  std::vector<int64_t> sizes;
  int64_t total = 0;
  for (os::file_handle* input : inputs) {
    // Standard input may stand anywhere in its file.
    if (!input->is_regular() || input->position() != 0) return {};
    sizes.push_back(input->size());
    total += sizes.back();
  }
  if (total < (settings.piece_bytes != 0 ? 0 : least_total)) return {};
  size_t slots = pool.size();
  const auto window_of = [&](size_t s) {
    return static_cast<size_t>(settings.block_size) / (s * count);
  };
  while (slots > 2 && window_of(slots) < least_window) --slots;
  const size_t window = window_of(slots);
  if (window < least_window) return {};
  const auto piece_bytes =
      static_cast<int64_t>(settings.piece_bytes != 0 ? settings.piece_bytes : slot_text_bytes / 2);
  const size_t wanted_pieces =
      std::min(most_pieces, static_cast<size_t>(total / std::max<int64_t>(piece_bytes, 1)));
  if (wanted_pieces < 2) return {};

  piece_plan plan;
  std::unique_ptr<char[]> windows;
  std::unique_ptr<char[]> text;
  std::vector<std::vector<size_t>> marks;
  try {
    plan = plan_pieces(inputs, sizes, wanted_pieces, settings, pool);
    windows = std::make_unique_for_overwrite<char[]>(slots * count * window);
    text = std::make_unique_for_overwrite<char[]>(slots * slot_text_bytes);
    marks.resize(slots);
  } catch (const gave_up&) {
    return {};
  } catch (const std::bad_alloc&) {
    return {};
  }
  ordered_lines lines(output, slots);
  try {
    for_each_piece(
        pool, plan.pieces, [&] { lines.stop(); },
        [&](size_t p, size_t) {
          const size_t slot = p % slots;
          lines.claim(p);
          text_sink sink(lines, p, {text.get() + slot * slot_text_bytes, slot_text_bytes},
                         marks[slot], settings);
          merge_piece(p, inputs, sizes, plan,
                      {windows.get() + slot * count * window, count * window}, sink,
                      settings.order);
        },
        slots);
  } catch (const gave_up&) {
    return {false, lines.dots_printed() * values_per_dot};
  } catch (const std::bad_alloc&) {
    return {false, lines.dots_printed() * values_per_dot};
  }
  return {true, 0};
}

}  // namespace kelvane::sort
