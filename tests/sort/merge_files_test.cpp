#include "sort/merge_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "os/console.h"
#include "os/file.h"
#include "os/system_calls.h"
#include "sort/merge_text_pieces.h"
#include "support/scratch_directory.h"
#include "text/line_writer.h"
#include "threads/worker_pool.h"

namespace kelvane::sort {
namespace {

struct merge_outcome {
  std::string output;
  std::string console;
  // A failure: what failed, and for an input out of order the line named.
  std::optional<os::file_action> failed;
  int64_t line = 0;
};

std::vector<std::string> write_inputs(const testing::scratch_directory& scratch,
                                      const std::vector<std::string>& inputs) {
  std::vector<std::string> names;
  for (size_t i = 0; i < inputs.size(); ++i) {
    names.push_back(scratch.file("in" + std::to_string(i)));
    testing::write_file(names.back(), inputs[i]);
  }
  return names;
}

// A --merge run as the tool makes it: the output holds old text, which the
// first write has written over or emptied.
merge_outcome merge_texts(const std::vector<std::string>& inputs,
                          const merge_files_settings& settings,
                          size_t writer_buffer = size_t{1} << 20) {
  testing::scratch_directory scratch;
  const std::vector<std::string> names = write_inputs(scratch, inputs);
  testing::write_file(scratch.file("out"), "old text\n");
  merge_outcome outcome;
  {
    std::vector<os::file_handle> files;
    std::vector<os::file_handle*> handles;
    for (const std::string& name : names) {
      files.push_back(os::open_for_reading(name, os::file_role::input));
    }
    for (os::file_handle& file : files) handles.push_back(&file);
    auto out = os::open_for_writing(scratch.file("out"), os::file_role::output);
    out.hold_writes_until([&out] { out.begin_rewrite(); });
    text::line_writer writer(out, writer_buffer);
    os::capture_console(&outcome.console);
    try {
      merge_files(handles, writer, settings, &out);
      writer.flush();
    } catch (const os::failure& failure) {
      outcome.failed = failure.action;
      outcome.line = failure.line;
    }
    os::capture_console(nullptr);
  }
  outcome.output = testing::read_file(scratch.file("out"));
  return outcome;
}

// Whether the merge on many threads finishes the inputs itself, and what it
// writes when it does.
std::optional<std::string> merged_in_pieces(const std::vector<std::string>& inputs,
                                            const merge_files_settings& settings) {
  testing::scratch_directory scratch;
  const std::vector<std::string> names = write_inputs(scratch, inputs);
  std::vector<os::file_handle> files;
  std::vector<os::file_handle*> handles;
  for (const std::string& name : names) {
    files.push_back(os::open_for_reading(name, os::file_role::input));
  }
  for (os::file_handle& file : files) handles.push_back(&file);
  std::string console;
  bool done = false;
  {
    auto out = os::create_for_writing(scratch.file("out"), os::file_role::output);
    text::line_writer writer(out);
    threads::worker_pool pool(settings.threads);
    os::capture_console(&console);
    done = merge_text_pieces(handles, writer, settings, pool).done;
    os::capture_console(nullptr);
    if (done) writer.flush();
  }
  if (!done) return std::nullopt;
  return testing::read_file(scratch.file("out"));
}

// Sorted value lines of several shapes: repeats within and across inputs,
// signed zeros, empty lines, both line ends, and a last line with no line
// end, whose CR is text.
std::vector<std::string> sorted_inputs(size_t count, size_t lines, bool descending, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::string> inputs;
  const char* const shapes[] = {"%.0f", "%.3f", "%g", "%.17g", "%.2e"};
  for (size_t i = 0; i < count; ++i) {
    std::vector<std::pair<double, std::string>> values;
    for (size_t k = 0; k < lines; ++k) {
      double value = std::uniform_int_distribution<int>(-500, 500)(random) / 7.0;
      if (random() % 50 == 0) value = (random() % 2 != 0) ? -0.0 : 0.0;
      char text[64];
      std::snprintf(text, sizeof text, shapes[random() % 5], value);
      values.emplace_back(std::stod(text), text);
    }
    std::stable_sort(values.begin(), values.end(), [&](const auto& a, const auto& b) {
      const bool before = a.first < b.first || (a.first == 0 && b.first == 0 &&
                                                std::signbit(a.first) && !std::signbit(b.first));
      const bool after = b.first < a.first || (a.first == 0 && b.first == 0 &&
                                               std::signbit(b.first) && !std::signbit(a.first));
      return descending ? after : before;
    });
    std::string data;
    for (const auto& [value, text] : values) {
      data += text;
      data += random() % 3 == 0 ? "\n" : "\r\n";
      if (random() % 40 == 0) data += random() % 2 != 0 ? "\n" : "\r\n";
    }
    if (i % 2 == 1 && !data.empty()) data.pop_back();  // no LF at the end
    if (i == 3 && !data.empty()) data.back() = '\r';
    inputs.push_back(data);
  }
  return inputs;
}

// Where two outcomes first differ, as a message: whole outputs of
// megabytes are no use in a failure, and slow to compare line by line.
std::string difference(const std::optional<std::string>& got,
                       const std::optional<std::string>& want) {
  if (got == want) return "";
  if (!got || !want) return got ? "not expected to finish" : "gave up";
  const auto at = std::mismatch(got->begin(), got->end(), want->begin(), want->end());
  const auto offset = static_cast<size_t>(at.first - got->begin());
  return "first difference at byte " + std::to_string(offset) + " of " +
         std::to_string(got->size()) + " (expected " + std::to_string(want->size()) + "): \"" +
         got->substr(offset, 40) + "\" against \"" + want->substr(offset, 40) + "\"";
}

std::string difference(const merge_outcome& got, const merge_outcome& want) {
  if (got.failed != want.failed || got.line != want.line) {
    return "failed " + std::to_string(got.failed ? static_cast<int>(*got.failed) : -1) +
           " at line " + std::to_string(got.line) + ", expected " +
           std::to_string(want.failed ? static_cast<int>(*want.failed) : -1) + " at line " +
           std::to_string(want.line);
  }
  const std::string console = difference(got.console, want.console);
  if (!console.empty()) return "console: " + console;
  const std::string output = difference(got.output, want.output);
  return output.empty() ? "" : "output: " + output;
}

merge_files_settings settings_with(size_t threads, size_t piece_bytes, int64_t block_size) {
  merge_files_settings settings;
  settings.file_size = 10 << 20;
  settings.block_size = block_size;
  settings.threads = threads;
  settings.piece_bytes = piece_bytes;
  return settings;
}

// Every option that changes what a merge writes, on inputs sorted in its
// order: the pieces must write what one thread writes, byte for byte, with
// the same dots.
TEST(merge_files, pieces_write_what_one_thread_writes) {
  struct option_case {
    const char* name;
    value_order order;
    bool unique;
    std::optional<text::number_form> form;
    text::line_end end;
  };
  const option_case cases[] = {
      {"ascending", value_order::ascending, false, std::nullopt, text::line_end::crlf},
      {"descending", value_order::descending, false, std::nullopt, text::line_end::crlf},
      {"unique", value_order::ascending, true, std::nullopt, text::line_end::lf},
      {"unique descending", value_order::descending, true, text::number_form::six_digits,
       text::line_end::crlf},
      {"shortest", value_order::ascending, false, text::number_form::shortest, text::line_end::lf},
  };
  for (const option_case& c : cases) {
    for (const size_t inputs_count : {size_t{1}, size_t{4}, size_t{7}}) {
      std::vector<std::string> inputs =
          sorted_inputs(inputs_count, 30000 / inputs_count, c.order == value_order::descending,
                        static_cast<unsigned>(inputs_count));
      if (inputs_count == 7) inputs[5].clear();
      merge_files_settings one = settings_with(1, 0, 1 << 20);
      one.order = c.order;
      one.unique = c.unique;
      one.form = c.form;
      one.end = c.end;
      const merge_outcome expected = merge_texts(inputs, one);
      ASSERT_FALSE(expected.failed) << c.name;
      for (const size_t threads : {size_t{2}, size_t{3}, size_t{8}}) {
        for (const size_t piece_bytes : {size_t{200}, size_t{5000}}) {
          SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(inputs_count) + " inputs, " +
                       std::to_string(threads) + " threads, pieces of " +
                       std::to_string(piece_bytes));
          merge_files_settings many = one;
          many.threads = threads;
          many.piece_bytes = piece_bytes;
          EXPECT_EQ(difference(merged_in_pieces(inputs, many), expected.output), "");
          EXPECT_EQ(difference(merge_texts(inputs, many), expected), "");
        }
      }
    }
  }
}

// What the merge on one thread meets as it reads, anywhere in the inputs:
// the pieces give up, and the run is the run on one thread, its messages,
// its dots, its output and its failure with the line it names.
TEST(merge_files, pieces_give_up_to_one_thread_on_what_it_reports) {
  const std::vector<std::string> base = sorted_inputs(3, 4000, false, 11);
  // What takes the place of a line of input 1, given the line's own text.
  struct spoiled {
    const char* name;
    std::string (*line)(const std::string& replaced, bool first);
  };
  const spoiled kinds[] = {
      {"not a number", [](const std::string&, bool) { return std::string("abc"); }},
      {"out of order",
       [](const std::string&, bool first) { return std::string(first ? "1000" : "-1000"); }},
      // Leading blanks keep the value and the order.
      {"a line longer than a window",
       [](const std::string& replaced, bool) { return std::string(30000, ' ') + replaced; }},
  };
  const std::string& input = base[1];
  std::vector<size_t> line_starts{0};
  for (size_t at = input.find('\n'); at != std::string::npos && at + 1 < input.size();
       at = input.find('\n', at + 1)) {
    line_starts.push_back(at + 1);
  }
  for (const spoiled& kind : kinds) {
    // At the start, near a cut of small pieces or anywhere, and at the end.
    for (const size_t line : {size_t{0}, size_t{1}, size_t{997}, size_t{2000}, size_t{3998}}) {
      std::vector<std::string> inputs = base;
      const size_t from = line_starts[line];
      const size_t to = line + 1 < line_starts.size() ? line_starts[line + 1] : input.size();
      std::string replaced = input.substr(from, to - from);
      while (!replaced.empty() && (replaced.back() == '\n' || replaced.back() == '\r')) {
        replaced.pop_back();
      }
      inputs[1] = input.substr(0, from);
      inputs[1].append(kind.line(replaced, line == 0)).append("\n").append(input, to);
      // Windows of 4 to 11 KiB for the pieces: the long line fits none.
      const merge_outcome expected = merge_texts(inputs, settings_with(1, 0, 1 << 16));
      for (const size_t threads : {size_t{2}, size_t{5}}) {
        SCOPED_TRACE(std::string(kind.name) + " at line " + std::to_string(line + 1) + ", " +
                     std::to_string(threads) + " threads");
        const merge_files_settings many = settings_with(threads, 300, 1 << 16);
        EXPECT_FALSE(merged_in_pieces(inputs, many).has_value());
        EXPECT_EQ(difference(merge_texts(inputs, many), expected), "");
      }
    }
  }
}

// Dots printed by pieces written whole before the attempt gives up are the
// first dots of the run on one thread, which prints only the rest: the
// console reads the same, one dot for every 100000 lines.
TEST(merge_files, dots_printed_before_giving_up_are_not_printed_again) {
  std::string sorted;
  std::vector<size_t> line_starts;
  for (int k = 0; k < 450000; ++k) {
    line_starts.push_back(sorted.size());
    sorted.append(std::to_string(k)).push_back('\n');
  }
  // After a run of equal values whose one piece is handed over in parts,
  // and so has printed dots before it gives up.
  std::string equal;
  for (int k = 0; k < 400000; ++k) equal.append("7\n");
  for (const size_t bad_line : {size_t{150000}, size_t{420000}, size_t{0}}) {
    std::string spoiled = bad_line == 0 ? equal : sorted.substr(0, line_starts[bad_line]);
    spoiled.append("x\n").append(bad_line == 0 ? "8\n" : sorted.substr(line_starts[bad_line]));
    const std::vector<std::string> inputs = {spoiled, "5\n"};
    const merge_outcome expected = merge_texts(inputs, settings_with(1, 0, 1 << 20));
    ASSERT_NE(expected.console.find("Invalid number"), std::string::npos);
    for (const size_t threads : {size_t{2}, size_t{4}}) {
      SCOPED_TRACE("line " + std::to_string(bad_line) + ", " + std::to_string(threads));
      EXPECT_EQ(difference(merge_texts(inputs, settings_with(threads, 20000, 1 << 20)), expected),
                "");
    }
  }
}

// Each write of the output marks the console with its size, so that the
// console shows where the dots fall among the writes; from the write
// numbered failing_write on, writes fail as a full disk fails them.
std::atomic<int> writes{0};
std::atomic<int> failing_write{-1};
ssize_t write_marking(int fd, const void* data, size_t size) {
  const int number = writes.fetch_add(1);
  if (failing_write >= 0 && number >= failing_write) {
    errno = ENOSPC;
    return -1;
  }
  os::console_print("[%zu]", size);
  return os::real_calls().write(fd, data, size);
}

// The pieces send the one-thread merge's text through its writer, so its
// writes fall where that merge's fall, and a piece whose text fits its
// buffer prints its dots among them where that merge prints them: the
// console, writes marked, is the same, and so is a failing write's.
TEST(merge_files, dots_fall_among_the_output_writes_as_on_one_thread) {
  std::string evens;
  std::string odds;
  for (int k = 0; k < 150000; ++k) {
    evens.append(std::to_string(1000000 + 2 * k)).append("\r\n");
    odds.append(std::to_string(1000001 + 2 * k)).append("\n");
  }
  // A run of equal values, which no cut divides: its piece's text is
  // handed over in parts, each written with its dots.
  std::string equal;
  for (int k = 0; k < 500000; ++k) equal.append("7\n");
  os::system_calls table = os::real_calls();
  table.write = write_marking;
  const struct {
    std::vector<std::string> inputs;
    int failing;  // the first write to fail, or -1
  } cases[] = {{{evens, odds}, -1},
               {{evens, odds}, 12},
               {{evens, odds}, 20},
               {{equal, odds}, 5},
               {{equal, odds}, 14}};
  for (const auto& c : cases) {
    const std::vector<std::string>& inputs = c.inputs;
    const int failing = c.failing;
    const auto run = [&](size_t threads, size_t piece_bytes) {
      writes = 0;
      failing_write = failing;
      const os::replaced_system_calls in_force(table);
      // A small writer buffer, so that writes and dots interleave often.
      return merge_texts(inputs, settings_with(threads, piece_bytes, 1 << 20), 100000);
    };
    const merge_outcome one = run(1, 0);
    // Dots between writes, before the failing one.
    ASSERT_LT(one.console.find("]."), one.console.rfind('[')) << one.console.substr(0, 400);
    ASSERT_EQ(one.failed.has_value(), failing >= 0);
    for (const size_t threads : {size_t{2}, size_t{5}}) {
      SCOPED_TRACE("write " + std::to_string(failing) + " failing, " + std::to_string(threads) +
                   " threads");
      EXPECT_EQ(difference(run(threads, 30000), one), "");
    }
  }
  failing_write = -1;
}

// A long stretch of empty lines is read a few times at most: by the sample
// before it, by one search of each group of cuts that fall in it (here,
// every cut of the other input's values), and by its piece; not once per
// sample or per probe.
std::atomic<int64_t> bytes_read{0};
ssize_t pread_counting(int fd, void* data, size_t size, off_t offset) {
  const ssize_t got = os::real_calls().pread(fd, data, size, offset);
  if (got > 0) bytes_read += got;
  return got;
}

TEST(merge_files, a_stretch_of_empty_lines_is_read_a_few_times_at_most) {
  // Pieces of 512 KiB: most of the splitters come from the numbers, and
  // fall in the stretch between 0 and 2000000.
  std::string numbers;
  for (int k = 1; k <= 1200000; ++k) numbers.append(std::to_string(k)).push_back('\n');
  const std::vector<std::vector<std::string>> cases = {
      {"0\n" + std::string(4 << 20, '\n') + "2000000\n", numbers},
      {std::string(4 << 20, '\n'), numbers},
      {"0\r\n" + std::string(2 << 20, '\n') + "7\n" + std::string(2 << 20, '\n'), numbers}};
  os::system_calls table = os::real_calls();
  table.pread = pread_counting;
  for (const std::vector<std::string>& inputs : cases) {
    const merge_outcome expected = merge_texts(inputs, settings_with(1, 0, 1 << 20));
    const size_t total = inputs[0].size() + inputs[1].size();
    bytes_read = 0;
    merge_outcome many;
    {
      const os::replaced_system_calls in_force(table);
      many = merge_texts(inputs, settings_with(4, 0, 1 << 20));
    }
    EXPECT_EQ(difference(many, expected), "");
    EXPECT_LE(bytes_read.load(), static_cast<int64_t>(4 * total));
    EXPECT_GE(bytes_read.load(), static_cast<int64_t>(total)) << "read as pieces at all";
  }
}

}  // namespace
}  // namespace kelvane::sort
