#include "sort/merge_buffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <unistd.h>

#include "os/system_calls.h"
#include "os/temporary_file.h"
#include "sort/buffer_layout.h"
#include "sort/merge_pieces.h"
#include "sort/sort_fixture.h"
#include "support/reference.h"
#include "support/run_binary.h"

namespace kelvane::sort {
namespace {

struct merge_outcome {
  std::string output;
  std::string console;
  std::optional<os::failure> failure;  // what the merge threw, if it did
};

// Merges a temporary file holding exactly these values, with the given
// system calls in force during the merge.
merge_outcome run_merge(const std::vector<double>& file_values, int64_t block_size,
                        size_t threads = 1, size_t text_bytes = 1 << 20,
                        const os::system_calls& calls = os::real_calls()) {
  testing::scratch_directory scratch;
  merge_outcome outcome;
  {
    os::temporary_file temporary = os::temporary_file::create();
    const std::string bytes = bytes_of(file_values);
    temporary.file().write_all(bytes.data(), bytes.size());
    auto out = os::create_for_writing(scratch.file("out"), os::file_role::output);
    text::line_writer writer(out);
    std::vector<uint64_t> memory(static_cast<size_t>(block_capacity(block_size)));
    threads::worker_pool pool(threads);
    os::capture_console(&outcome.console);
    try {
      const os::replaced_system_calls in_force(calls);
      merge_buffers(temporary.file(), writer, block_size, memory, pool, text_bytes);
    } catch (const os::failure& failure) {
      outcome.failure = failure;
    }
    os::capture_console(nullptr);
    writer.flush();
  }
  outcome.output = testing::read_file(scratch.file("out"));
  outcome.console = testing::mask_temporary_name(outcome.console);
  // Neither temporary file outlives the merge's owner.
  EXPECT_EQ(scratch.entries(), std::vector<std::string>{"out"});
  return outcome;
}

// What the merge must write: the file's values ordered by value, equal
// values in file order.
std::string expected_merge(std::vector<double> values) {
  std::stable_sort(values.begin(), values.end());
  std::string text;
  for (double value : values) text += testing::reference_value_line(value);
  return text;
}

TEST(merge_buffers, empty_file_prints_the_banner_and_writes_nothing) {
  const merge_outcome outcome = run_merge({}, 80);
  EXPECT_EQ(outcome.console, "Merging buffers to output file...\n");
  EXPECT_EQ(outcome.output, "");
}

TEST(merge_buffers, equal_values_keep_the_order_of_the_file) {
  for (const size_t threads : thread_counts) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    // Buffers [0 1] [-0 1] with windows of one value: only the tie rule
    // decides between 0 and -0.
    EXPECT_EQ(run_merge({0.0, 1.0, -0.0, 1.0}, 16, threads).output, "0\r\n-0\r\n1\r\n1\r\n");
    EXPECT_EQ(run_merge({-0.0, 1.0, 0.0, 1.0}, 16, threads).output, "-0\r\n0\r\n1\r\n1\r\n");
    // Buffers [-0 0 5] [0 -0 5] [0 0 5].
    EXPECT_EQ(run_merge({-0.0, 0.0, 5, 0.0, -0.0, 5, 0.0, 0.0, 5}, 24, threads).output,
              "-0\r\n0\r\n0\r\n-0\r\n0\r\n0\r\n5\r\n5\r\n5\r\n");
  }
}

// Long stretches of zeros of both signs across many buffers, merged by
// threads in pieces so small that splitters fall inside the stretches and
// pieces overflow their text: the output must still follow the file's
// order among equal values exactly.
TEST(merge_buffers, pieces_cut_inside_equal_values_keep_the_order_of_the_file) {
  std::mt19937_64 random(23);
  for (const int64_t capacity : {50, 1000}) {
    std::vector<double> values;
    for (int buffer = 0; buffer < 12; ++buffer) {
      std::vector<double> block;
      for (int64_t i = 0; i < capacity; ++i) {
        const int pick = static_cast<int>(random() % 10);
        block.push_back(pick < 4 ? -0.0 : pick < 8 ? 0.0 : static_cast<double>(pick - 8));
      }
      // Zeros of both signs stay mixed within a buffer: the merge must
      // keep the file's order among them, whatever it is.
      std::stable_sort(block.begin(), block.end());
      values.insert(values.end(), block.begin(), block.end());
    }
    const std::string expected = expected_merge(values);
    for (const size_t threads : thread_counts) {
      for (const size_t text_bytes : {size_t{1} << 9, size_t{1} << 12, size_t{1} << 20}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity) + ", threads " +
                     std::to_string(threads) + ", text " + std::to_string(text_bytes));
        EXPECT_EQ(run_merge(values, capacity * 8, threads, text_bytes).output, expected);
      }
    }
  }
}

TEST(merge_buffers, a_buffer_smaller_than_all_others_comes_out_whole_first) {
  // Buffers of 3: [7 8 9] [1 2 3] [4 5 6], windows of one value each.
  EXPECT_EQ(run_merge({7, 8, 9, 1, 2, 3, 4, 5, 6}, 24).output,
            "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n");
}

TEST(merge_buffers, prints_a_dot_every_hundred_thousand_values) {
  for (const auto& [count, dots] : {std::pair{99999, 0}, {100000, 1}, {250000, 2}}) {
    std::vector<double> values(static_cast<size_t>(count));
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i);
    for (const size_t threads : thread_counts) {
      const merge_outcome outcome = run_merge(values, 800000, threads, 1 << 14);  // one buffer
      EXPECT_EQ(outcome.console, "Merging buffers to output file..." + std::string("\n") +
                                     std::string(static_cast<size_t>(dots), '.'));
    }
  }
}

TEST(merge_buffers, a_block_too_small_for_any_merge_of_its_buffers_is_an_error_not_a_hang) {
  // Two values per buffer, three buffers: 16 bytes can give neither each
  // buffer a window nor an extra pass two windows and an output buffer.
  const merge_outcome outcome = run_merge({1, 2, 3, 4, 5, 6}, 16);
  ASSERT_TRUE(outcome.failure.has_value());
  EXPECT_EQ(outcome.failure->action, os::file_action::merge);
  EXPECT_EQ(outcome.failure->runs, 3);
  EXPECT_EQ(outcome.failure->block_size, 16);
}

// The last pass alone, given a file of runs and some memory: no runs give no
// output, and the windows are an equal share of the memory given, whatever
// block the file was laid out with.
TEST(merge_buffers, the_last_pass_shares_out_the_memory_it_is_given) {
  // Three runs of four values.
  const std::vector<double> values = {5, 6, 7, 8, 1, 2, 3, 4, -0.0, 0.0, 9, 10};
  testing::scratch_directory scratch;
  const auto merged = [&](const std::vector<double>& file_values, size_t memory_values) {
    os::temporary_file temporary = os::temporary_file::create();
    const std::string bytes = bytes_of(file_values);
    temporary.file().write_all(bytes.data(), bytes.size());
    std::string output;
    {
      os::file_handle out = os::create_for_writing(scratch.file("out"), os::file_role::output);
      text::line_writer writer(out);
      std::vector<uint64_t> memory(memory_values);
      threads::worker_pool alone(1);
      merge_into_lines(temporary.file(), static_cast<int64_t>(bytes.size()), 32, memory, 1 << 20,
                       writer, alone, {});
      writer.flush();
    }
    return testing::read_file(scratch.file("out"));
  };
  EXPECT_EQ(merged({}, 0), "");
  EXPECT_EQ(merged({}, 3), "");
  for (const size_t memory_values : {size_t{3}, size_t{4}, size_t{7}, size_t{12}, size_t{100}}) {
    SCOPED_TRACE(memory_values);
    EXPECT_EQ(merged(values, memory_values), expected_merge(values));
  }
  try {
    merged(values, 2);
    ADD_FAILURE() << "three runs merged in two values of memory";
  } catch (const os::failure& failure) {
    EXPECT_EQ(failure.action, os::file_action::merge);
    EXPECT_EQ(failure.runs, 3);
    EXPECT_EQ(failure.block_size, 16);
  }
}

TEST(merge_buffers, extra_passes_take_the_fewest_passes_with_a_balanced_fan_in) {
  constexpr int64_t mb = 1 << 20;
  const struct {
    int64_t buffers;
    int64_t block_size;
    std::vector<int64_t> fan_ins;
  } cases[] = {
      {256, mb, {}},           // 256 windows of 4 KiB fit one pass
      {257, mb, {17}},         // then 16 runs
      {3000, mb, {55}},        // then 55 runs
      {100000, mb, {47, 47}},  // 2128 runs, then 46
      {2560, 10 * mb, {}},     // the default block serves 2560 buffers in one pass
      {4, 24, {2}},            // a block of three values
      {5, 24, {2}},            // then three runs, one window each
      {7, 24, {2, 2}},         // then 4, then 2
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.buffers) + " buffers, block " + std::to_string(c.block_size));
    EXPECT_EQ(plan_extra_passes(c.buffers, c.block_size), c.fan_ins);
  }
}

TEST(merge_buffers, an_extra_pass_is_reported_and_keeps_the_order_of_equal_values) {
  // Blocks of three values, four buffers: one extra pass into two runs.
  const std::vector<double> values = {0.0, 1, 2, -0.0, 1, 2, 0.0, 1, 2, -0.0, 0.0, 1};
  for (const size_t threads : thread_counts) {
    const merge_outcome outcome = run_merge(values, 24, threads);
    EXPECT_EQ(outcome.console,
              "NAME is safe to use as a temporary file.\nMerge pass 2: 4 buffers into 2.\n"
              "Merging buffers to output file...\n");
    EXPECT_EQ(outcome.output, expected_merge(values));
  }
}

// Files whose merge takes extra passes, with buffers sorted within. Blocks
// of three values: seven buffers take two extra passes, the first into the
// second temporary file and the second back into the first, each on one
// thread, since so small a block cannot be shared. Blocks of 20000 values:
// 50 buffers take one extra pass whose groups of eight runs are cut into
// pieces that the threads merge and write side by side. Only the extra
// passes write at an offset.
struct extra_pass_case {
  int64_t capacity;
  int buffers;
  const char* passes;  // their console lines
};
constexpr extra_pass_case extra_pass_cases[] = {
    {3, 7, "Merge pass 2: 7 buffers into 4.\nMerge pass 3: 4 buffers into 2.\n"},
    {20000, 50, "Merge pass 2: 50 buffers into 7.\n"},
};

std::vector<double> values_for_extra_passes(const extra_pass_case& c) {
  std::vector<double> values;
  for (int buffer = 0; buffer < c.buffers; ++buffer) {
    for (int64_t i = 0; i < c.capacity; ++i) {
      values.push_back(static_cast<double>((buffer * 5 + i * 3) % 11 + i % 7919));
    }
    std::sort(values.end() - c.capacity, values.end());
  }
  return values;
}

ssize_t failing_pwrite(int, const void*, size_t, off_t) {
  errno = ENOSPC;
  return -1;
}

TEST(merge_buffers, a_write_that_fails_in_an_extra_pass_is_reported_and_leaves_no_temporary_file) {
  os::system_calls table = os::real_calls();
  table.pwrite = failing_pwrite;
  for (const extra_pass_case& c : extra_pass_cases) {
    const std::vector<double> values = values_for_extra_passes(c);
    for (const size_t threads : thread_counts) {
      SCOPED_TRACE("capacity " + std::to_string(c.capacity) + ", threads " +
                   std::to_string(threads));
      // run_merge checks that no temporary file is left.
      const merge_outcome outcome = run_merge(values, c.capacity * 8, threads, 1 << 20, table);
      ASSERT_TRUE(outcome.failure.has_value());
      EXPECT_EQ(outcome.failure->role, os::file_role::temporary);
      EXPECT_EQ(outcome.failure->action, os::file_action::write);
      EXPECT_EQ(outcome.failure->error_number, ENOSPC);
      EXPECT_EQ(outcome.output, "");
    }
  }
}

// Every other positioned write is interrupted and the rest move at most a
// few bytes, never a whole value: each extra pass must still write every
// byte where it belongs.
std::atomic<int> pwrite_calls{0};
std::atomic<size_t> most_bytes_per_pwrite{5};
ssize_t interrupted_pwrite(int fd, const void* data, size_t size, off_t offset) {
  if (++pwrite_calls % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  return os::real_calls().pwrite(fd, data, std::min(size, most_bytes_per_pwrite.load()), offset);
}

TEST(merge_buffers, interrupted_and_short_writes_in_the_extra_passes_lose_nothing) {
  os::system_calls table = os::real_calls();
  table.pwrite = interrupted_pwrite;
  for (const extra_pass_case& c : extra_pass_cases) {
    const std::vector<double> values = values_for_extra_passes(c);
    const std::string expected = expected_merge(values);
    // A few bytes per call for the small files, fewer calls for the large.
    most_bytes_per_pwrite = c.capacity < 100 ? 5 : 4099;
    for (const size_t threads : thread_counts) {
      SCOPED_TRACE("capacity " + std::to_string(c.capacity) + ", threads " +
                   std::to_string(threads));
      const merge_outcome outcome = run_merge(values, c.capacity * 8, threads, 1 << 20, table);
      ASSERT_FALSE(outcome.failure.has_value());
      EXPECT_TRUE(outcome.output == expected);
      const size_t dots = values.size() / 100000;
      EXPECT_EQ(outcome.console, "NAME is safe to use as a temporary file.\n" +
                                     std::string(c.passes) + "Merging buffers to output file...\n" +
                                     std::string(dots, '.'));
    }
  }
}

// Every third positioned read is interrupted and the rest move at most 13
// bytes, never a whole value: the splitters' samples and searches and every
// window of every piece must still read each value whole.
std::atomic<int> pread_calls{0};
std::atomic<size_t> most_bytes_per_pread{13};
ssize_t interrupted_pread(int fd, void* data, size_t size, off_t offset) {
  if (++pread_calls % 3 == 0) {
    errno = EINTR;
    return -1;
  }
  return os::real_calls().pread(fd, data, std::min(size, most_bytes_per_pread.load()), offset);
}

TEST(merge_buffers, interrupted_and_short_reads_of_the_temporary_file_lose_nothing) {
  os::system_calls table = os::real_calls();
  table.pread = interrupted_pread;
  // One pass over 8 buffers, and the extra passes of the small blocks.
  extra_pass_case one_pass{4000, 8, ""};
  for (const extra_pass_case& c : {one_pass, extra_pass_cases[0], extra_pass_cases[1]}) {
    const std::vector<double> values = values_for_extra_passes(c);
    const std::string expected = expected_merge(values);
    // A few bytes per call for the small files, fewer calls for the large.
    most_bytes_per_pread = c.capacity < 100 ? 13 : 4099;
    for (const size_t threads : thread_counts) {
      // Small text buffers cut the last pass into many pieces.
      for (const size_t text_bytes : {size_t{1} << 12, size_t{1} << 20}) {
        SCOPED_TRACE("capacity " + std::to_string(c.capacity) + ", threads " +
                     std::to_string(threads) + ", text " + std::to_string(text_bytes));
        const merge_outcome outcome = run_merge(values, c.capacity * 8, threads, text_bytes, table);
        ASSERT_FALSE(outcome.failure.has_value());
        EXPECT_TRUE(outcome.output == expected);
      }
    }
  }
}

// Each write of the output puts its size on the console, so that the
// console shows where the writes fall among the dots.
std::atomic<int> marked_descriptor{-1};
ssize_t write_marking_output(int fd, const void* data, size_t size) {
  if (fd == marked_descriptor.load()) os::console_print("[%zu]", size);
  return os::real_calls().write(fd, data, size);
}

// The last pass gives its source's pages back behind the pieces it merges
// and behind the reading of the first one still under way: a page given
// back too early reads as zeros in that piece, in a later one or in the
// search for a later boundary.
std::atomic<int> hole_calls{0};
std::atomic<int64_t> bytes_given_back{0};
std::atomic<bool> refuse_holes{false};
int counted_punch_hole(int fd, off_t offset, off_t length) {
  ++hole_calls;
  if (refuse_holes) {
    errno = EOPNOTSUPP;
    return -1;
  }
  bytes_given_back += length;
  return os::real_calls().punch_hole(fd, offset, length);
}

// How many groups of runs the passes of a merge of so many buffers merge.
int64_t merge_groups(int64_t buffers, int64_t block_size) {
  int64_t groups = 1;  // the last pass's
  for (const int64_t fan_in : plan_extra_passes(buffers, block_size)) {
    buffers = (buffers + fan_in - 1) / fan_in;
    groups += buffers;
  }
  return groups;
}

TEST(merge_buffers, every_pass_gives_back_only_pages_no_piece_reads_again) {
  // Runs of capacity values each, whose values come from draw.
  const auto runs_of = [](int runs, int64_t capacity,
                          const std::function<double(int, std::mt19937_64&)>& draw) {
    std::mt19937_64 random(41);
    std::vector<double> values;
    for (int run = 0; run < runs; ++run) {
      std::vector<double> block(static_cast<size_t>(capacity));
      for (double& value : block) value = draw(run, random);
      std::sort(block.begin(), block.end());
      values.insert(values.end(), block.begin(), block.end());
    }
    return values;
  };
  const auto few_distinct = [](int, std::mt19937_64& random) {
    return static_cast<double>(random() % 5000) - 2500.5;
  };
  const struct {
    const char* name;
    int64_t capacity;
    std::vector<double> values;
    size_t text_bytes;
    bool most_back_on_many;  // or, on many threads, any amount
  } cases[] = {
      // Pieces of a few hundred values, so that the searches reach well
      // before the boundaries (the samples lie further apart than a piece)
      // while threads merge many pieces side by side.
      {"few distinct values among many, equal ones crossing pieces", 1 << 16,
       runs_of(12, 1 << 16, few_distinct), 1 << 13, true},
      // Pieces of tens of thousands of values, and a last one with nothing
      // in the first run: its reading gives back the others' pages.
      {"a first run wholly before the others", 1 << 16,
       runs_of(3, 1 << 16,
               [](int run, std::mt19937_64& random) {
                 return static_cast<double>(random() % 100000) + (run == 0 ? -1e6 : 0);
               }),
       4 << 20, false},
      // 64 runs into 8 and then into the output, each group of the extra
      // pass one piece, on one thread or many.
      {"an extra pass", 1 << 12, runs_of(64, 1 << 12, few_distinct), 1 << 16, true},
  };
  os::system_calls table = os::real_calls();
  table.punch_hole = counted_punch_hole;
  for (const auto& c : cases) {
    const std::string expected = expected_merge(c.values);
    for (const bool refused : {false, true}) {
      for (const size_t threads : {size_t{1}, size_t{2}, size_t{3}, size_t{8}, size_t{17}}) {
        SCOPED_TRACE(std::string(c.name) + (refused ? ", refused" : "") + ", threads " +
                     std::to_string(threads));
        hole_calls = 0;
        bytes_given_back = 0;
        refuse_holes = refused;
        const merge_outcome outcome =
            run_merge(c.values, c.capacity * 8, threads, c.text_bytes, table);
        ASSERT_FALSE(outcome.failure.has_value());
        EXPECT_TRUE(outcome.output == expected);
        const auto buffers = static_cast<int64_t>(c.values.size()) / c.capacity;
        const auto file_bytes = static_cast<int64_t>(c.values.size() * 8);
        // Where few pieces are under way at the end, the first may finish
        // last, and then nothing goes back before the end.
        const bool most_back = threads == 1 || c.most_back_on_many;
        if (refused) {
          // A refusal, and no more asking in that group of runs: at most one
          // for each thread that had pages to give back before it.
          const int64_t groups = merge_groups(buffers, c.capacity * 8);
          if (most_back) {
            EXPECT_GE(hole_calls, 1);
          }
          EXPECT_LE(hole_calls, static_cast<int64_t>(threads) * groups);
        } else if (most_back) {
          // Most of the file went back in each pass before its end, on one
          // thread (one piece, behind its reading) as on many.
          const auto passes =
              static_cast<int64_t>(1 + plan_extra_passes(buffers, c.capacity * 8).size());
          EXPECT_GT(bytes_given_back, passes * file_bytes / 2);
        }
      }
    }
  }
  refuse_holes = false;
}

// The dots come between the output's writes where the one-thread merge puts
// them, however the threads cut the merge: at the places where a piece's
// text meets a dot.
TEST(merge_buffers, dots_fall_among_the_output_writes_as_on_one_thread) {
  // Lines of nine bytes ("1xxxxxx" and CR LF).
  const auto run_of = [](int64_t count, int64_t first) {
    std::vector<double> values;
    for (int64_t i = 0; i < count; ++i) values.push_back(static_cast<double>(1000000 + first + i));
    return values;
  };
  std::vector<double> interleaved;  // two runs, alternating values
  for (int64_t i = 0; i < 110000; ++i) interleaved.push_back(static_cast<double>(1000000 + 2 * i));
  for (int64_t i = 0; i < 110000; ++i) interleaved.push_back(static_cast<double>(1000001 + 2 * i));
  const struct {
    const char* name;
    std::vector<double> values;
    int64_t block_size;
    size_t threads;
    size_t text_bytes;
  } cases[] = {
      // One run cut in two: the samples put the splitter at value 100000,
      // so the second piece starts on a dot.
      {"a piece starts on a multiple of 100000", run_of(200000, 0), 1600000, 2, 4 * 1600000},
      // Buffers of 9024 bytes hand over after every 1000th line of a piece,
      // so on one piece over and over on a dot.
      {"a buffer is cut at a dot", run_of(200000, 0), 1600000, 1, 9024},
      {"buffers cut at dots, many pieces", run_of(200000, 0), 1600000, 3, 6 * 9024},
      // Pieces far larger than their buffers, handed over in parts.
      {"hand-overs in the middle of pieces", interleaved, 2400000, 8, 1 << 14},
      {"many small pieces", interleaved, 2400000, 17, 1 << 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto console_of = [&](size_t threads, size_t text_bytes) {
      testing::scratch_directory scratch;
      os::temporary_file temporary = os::temporary_file::create();
      const std::string bytes = bytes_of(c.values);
      temporary.file().write_all(bytes.data(), bytes.size());
      auto out = os::create_for_writing(scratch.file("out"), os::file_role::output);
      marked_descriptor = out.descriptor();
      // A small output buffer, so that writes and dots interleave often.
      text::line_writer writer(out, 100000);
      std::vector<uint64_t> memory(static_cast<size_t>(block_capacity(c.block_size)));
      threads::worker_pool pool(threads);
      std::string console;
      os::capture_console(&console);
      {
        os::system_calls table = os::real_calls();
        table.write = write_marking_output;
        const os::replaced_system_calls in_force(table);
        merge_buffers(temporary.file(), writer, c.block_size, memory, pool, text_bytes);
        writer.flush();
      }
      os::capture_console(nullptr);
      marked_descriptor = -1;
      return console;
    };
    const std::string one_thread = console_of(1, 1 << 20);
    ASSERT_NE(one_thread.find("]."), std::string::npos) << one_thread;
    EXPECT_EQ(console_of(c.threads, c.text_bytes), one_thread);
  }
}

// The merge of a sparse temporary file of more than 4 GiB: zeros but for a
// marker at the end of each buffer, buffer k holding k + 1, so every buffer
// is sorted and a read at a wrong offset loses or repeats a marker. The
// output must be every zero and then the markers in order; it is checked as
// it is written, by a fake write, rather than stored.
struct counted_output {
  int64_t zeros = 0;
  int64_t next_marker = 1;
  bool wrong = false;
  std::string partial;  // a line that a write cut short
};
counted_output counted;

ssize_t counting_write(int, const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  const char* const end = at + size;
  while (at != end) {
    if (counted.partial.empty() && counted.next_marker == 1 && end - at >= 3 &&
        std::memcmp(at, "0\r\n", 3) == 0) {
      ++counted.zeros;
      at += 3;
      continue;
    }
    const void* newline = std::memchr(at, '\n', static_cast<size_t>(end - at));
    const char* line_end = newline != nullptr ? static_cast<const char*>(newline) + 1 : end;
    counted.partial.append(at, line_end);
    at = line_end;
    if (newline == nullptr) break;
    if (counted.partial == "0\r\n" && counted.next_marker == 1) {
      ++counted.zeros;
    } else if (counted.partial == std::to_string(counted.next_marker) + "\r\n") {
      ++counted.next_marker;
    } else {
      counted.wrong = true;
    }
    counted.partial.clear();
  }
  return static_cast<ssize_t>(size);
}

void merge_sparse_file_beyond_4_gib(int64_t block_size, int64_t buffers, const std::string& passes,
                                    size_t threads) {
  if (testing::runs_under_an_emulator()) {
    GTEST_SKIP() << "64-bit offsets are the same arithmetic on every 64-bit machine, and an "
                    "emulated merge of 4.3 GiB takes minutes";
  }
#ifdef KELVANE_THREAD_SANITIZER
  GTEST_SKIP() << "a merge of 4.3 GiB takes minutes under ThreadSanitizer; the smaller merges "
                  "run the same threads";
#endif
  testing::scratch_directory scratch;
  const int64_t length = buffer_length(block_size);
  const int64_t total_size = buffers * length;
  ASSERT_GT(total_size, int64_t{1} << 32);
  std::string console;
  {
    os::temporary_file temporary = os::temporary_file::create();
    ASSERT_EQ(::ftruncate(temporary.file().descriptor(), static_cast<off_t>(total_size)), 0);
    for (int64_t k = 0; k < buffers; ++k) {
      const double marker = static_cast<double>(k + 1);
      temporary.file().write_all_at(reinterpret_cast<const char*>(&marker), sizeof marker,
                                    (k + 1) * length - 8);
    }
    counted = {};
    os::system_calls table = os::real_calls();
    table.write = counting_write;
    const os::replaced_system_calls in_force(table);
    os::file_handle sink = os::open_for_writing("/dev/null", os::file_role::output);
    text::line_writer writer(sink);
    std::vector<uint64_t> memory(static_cast<size_t>(block_capacity(block_size)));
    threads::worker_pool pool(threads);
    os::capture_console(&console);
    merge_buffers(temporary.file(), writer, block_size, memory, pool, size_t{8} << 20);
    os::capture_console(nullptr);
    writer.flush();
  }
  EXPECT_FALSE(counted.wrong);
  EXPECT_EQ(counted.partial, "");
  EXPECT_EQ(counted.zeros, total_size / 8 - buffers);
  EXPECT_EQ(counted.next_marker, buffers + 1);
  EXPECT_TRUE(testing::mask_temporary_name(console).starts_with(
      passes + "Merging buffers to output file...\n"))
      << console.substr(0, 200);
  EXPECT_TRUE(scratch.entries().empty());
}

// On one thread and on eight, whose splitters and piece offsets are 64-bit
// arithmetic of their own.
TEST(merge_buffers, merges_a_sparse_file_beyond_4_gib_with_a_10_mb_block) {
  for (const size_t threads : {size_t{1}, size_t{8}})
    merge_sparse_file_beyond_4_gib(10 << 20, 440, "", threads);
}

TEST(merge_buffers, merges_a_sparse_file_beyond_4_gib_with_a_1_mb_block_and_an_extra_pass) {
  for (const size_t threads : {size_t{1}, size_t{8}}) {
    merge_sparse_file_beyond_4_gib(
        1 << 20, 4400,
        "NAME is safe to use as a temporary file.\nMerge pass 2: 4400 buffers into 66.\n", threads);
  }
}

TEST(merge_buffers, random_buffers_and_block_sizes_merge_like_a_stable_sort) {
  std::mt19937_64 random(5);
  for (int round = 0; round < 400; ++round) {
    // Block sizes that are not multiples of 8 show the rounding of the
    // buffer length and of the windows; small ones force extra passes.
    const int64_t block_size = 8 + static_cast<int64_t>(random() % 120);
    const size_t capacity = static_cast<size_t>(block_capacity(block_size));
    const size_t count = random() % 300;
    // Few distinct values, zeros of both signs among them, so ties abound.
    std::vector<double> values(count);
    for (double& value : values) {
      const int pick = static_cast<int>(random() % 12);
      value = pick == 0 ? -0.0 : static_cast<double>(pick - 6) * 0.5;
    }
    for (size_t start = 0; start < count; start += capacity) {
      const auto first = values.begin() + static_cast<std::ptrdiff_t>(start);
      std::stable_sort(first,
                       first + static_cast<std::ptrdiff_t>(std::min(capacity, count - start)));
    }
    const int64_t buffers = range_count(static_cast<int64_t>(count * 8), buffer_length(block_size));
    if (capacity < 3 && buffers > static_cast<int64_t>(capacity)) {
      const merge_outcome outcome = run_merge(values, block_size);
      ASSERT_TRUE(outcome.failure.has_value());
      EXPECT_EQ(outcome.failure->action, os::file_action::merge);
      continue;
    }
    SCOPED_TRACE("block " + std::to_string(block_size) + " values " + std::to_string(count));
    const std::string expected = expected_merge(values);
    const merge_outcome outcome = run_merge(values, block_size);
    ASSERT_FALSE(outcome.failure.has_value());
    ASSERT_EQ(outcome.output, expected);
    const size_t threads = thread_counts[1 + static_cast<size_t>(round) % 4];
    ASSERT_EQ(run_merge(values, block_size, threads, size_t{64} << (round % 6)).output, expected);
  }
}

}  // namespace
}  // namespace kelvane::sort
