// Failures deep inside a run, injected through the system-call seam, must
// come out as one message and exit code, with no temporary file left.
#include "run/command_line.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "os/console.h"
#include "os/system_calls.h"
#include "run/thread_option.h"
#include "support/page_counts.h"
#include "support/scratch_directory.h"

namespace kelvane::run {
namespace {

struct run_outcome {
  int exit_code;
  std::string console;
};

run_outcome run(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "Kelvane");
  run_outcome outcome{};
  os::capture_console(&outcome.console);
  outcome.exit_code = run_command_line(static_cast<int>(arguments.size()), arguments.data());
  os::capture_console(nullptr);
  outcome.console = testing::mask_temporary_name(outcome.console);
  return outcome;
}

// A run with the table in force for its whole length.
run_outcome run_with(const os::system_calls& table, std::vector<const char*> arguments) {
  const os::replaced_system_calls in_force(table);
  return run(std::move(arguments));
}

// count lines of integers below 100003 in a scrambled order.
std::string numbered_lines(int64_t count) {
  std::string text;
  for (int64_t i = 0; i < count; ++i) text += std::to_string((i * 7919) % 100003) + "\n";
  return text;
}

// Fakes that fail only on one file, known by the name its descriptor has,
// so that a failure lands where a case wants it whichever call the run uses
// there (read or pread for the input, write or pwrite for the temporary).
bool names_file(int fd, const char* part) {
  char link[64];
  char target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = ::readlink(link, target, sizeof target - 1);
  if (length < 0) return false;
  target[length] = '\0';
  return std::strstr(target, part) != nullptr;
}

ssize_t read_failing_on_input(int fd, void* data, size_t size) {
  if (names_file(fd, "in.txt")) return errno = EIO, -1;
  return os::real_calls().read(fd, data, size);
}
ssize_t pread_failing_on(const char* part, int fd, void* data, size_t size, off_t offset) {
  if (names_file(fd, part)) return errno = EIO, -1;
  return os::real_calls().pread(fd, data, size, offset);
}
ssize_t pread_failing_on_input(int fd, void* data, size_t size, off_t offset) {
  return pread_failing_on("in.txt", fd, data, size, offset);
}
ssize_t pread_failing_on_temporary(int fd, void* data, size_t size, off_t offset) {
  return pread_failing_on("Kelvane-", fd, data, size, offset);
}
ssize_t write_failing_on(const char* part, int fd, const void* data, size_t size) {
  if (names_file(fd, part)) return errno = ENOSPC, -1;
  return os::real_calls().write(fd, data, size);
}
ssize_t write_failing_on_temporary(int fd, const void* data, size_t size) {
  return write_failing_on("Kelvane-", fd, data, size);
}
ssize_t write_failing_on_output(int fd, const void* data, size_t size) {
  return write_failing_on("out.txt", fd, data, size);
}
ssize_t pwrite_failing_on_temporary(int fd, const void* data, size_t size, off_t offset) {
  if (names_file(fd, "Kelvane-")) return errno = ENOSPC, -1;
  return os::real_calls().pwrite(fd, data, size, offset);
}
ssize_t failing_random(void*, size_t) {
  errno = ENOSYS;
  return -1;
}
int failing_fstat(int, struct stat*) {
  errno = EIO;
  return -1;
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class injected_failure : public ::testing::Test {
 protected:
  void SetUp() override { testing::write_file("in.txt", "3\n2\n1\n"); }
  testing::scratch_directory scratch;
};

// Each failure on one thread and on many, with an input of one value line
// and one of three buffers that every phase splits among the threads. The
// output held data: a failure before the merge leaves it as it was.
TEST_F(injected_failure, each_failure_has_its_message_and_removes_the_temporary_file) {
  const struct {
    const char* name;
    void (*inject)(os::system_calls& table);
    std::string last_line;
    bool keeps_output;
    int exit_code = 1;
  } cases[] = {
      {"input read",
       [](os::system_calls& table) {
         table.read = read_failing_on_input;
         table.pread = pread_failing_on_input;
       },
       "Error: Cannot read input file in.txt\n", true},
      {"temporary write",
       [](os::system_calls& table) {
         table.write = write_failing_on_temporary;
         table.pwrite = pwrite_failing_on_temporary;
       },
       "Error: Cannot write temporary file NAME\n", true},
      {"temporary read", [](os::system_calls& table) { table.pread = pread_failing_on_temporary; },
       "Error: Cannot read temporary file NAME\n", false},
      {"output write", [](os::system_calls& table) { table.write = write_failing_on_output; },
       "Error: Cannot write output file out.txt\n", false},
      {"random name source", [](os::system_calls& table) { table.random_bytes = failing_random; },
       "Error occurred creating unique filename.\n", true},
      {"input status", [](os::system_calls& table) { table.fstat = failing_fstat; },
       "Invalid input file in.txt", true, -2},
  };
  const std::string large = numbered_lines(300000);
  for (const std::string& input : {std::string("3\n2\n1\n"), large}) {
    testing::write_file("in.txt", input);
    for (const char* threads : {"--threads=1", "--threads=2", "--threads=8"}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + threads + " lines " +
                     std::to_string(input.size()));
        testing::write_file("out.txt", "old\n");
        os::system_calls table = os::real_calls();
        c.inject(table);
        const run_outcome outcome = run_with(table, {"in.txt", "out.txt", "-m10:1", threads});
        EXPECT_EQ(outcome.exit_code, c.exit_code);
        EXPECT_TRUE(outcome.console.ends_with(c.last_line)) << outcome.console;
        // Reported once, however many threads met the failure.
        EXPECT_EQ(count_of(outcome.console, c.last_line), 1u) << outcome.console;
        EXPECT_EQ(count_of(outcome.console, "rror") + count_of(outcome.console, "Invalid"), 1u)
            << outcome.console;
        EXPECT_EQ(testing::read_file("out.txt"), c.keeps_output ? "old\n" : "");
        EXPECT_EQ(scratch.entries(), (std::vector<std::string>{"in.txt", "out.txt"}));
      }
    }
  }
}

// A block of 2 MiB goes to the temporary file in more than one write on any
// thread count; a write that fails past its first MiB fails the run before
// the block is reported, as one that fails at once does.
ssize_t pwrite_failing_past_a_mebibyte(int fd, const void* data, size_t size, off_t offset) {
  if (names_file(fd, "Kelvane-") && offset + static_cast<off_t>(size) > (off_t{1} << 20)) {
    return errno = ENOSPC, -1;
  }
  return os::real_calls().pwrite(fd, data, size, offset);
}

// An exception of the library's own kind, such as the system_error of a
// lock, thrown on whichever thread reads the input (on many threads the
// workers read it too): the run ends with its one message, as any other
// failure, and std::terminate is never called.
ssize_t read_throwing_on_input(int fd, void* data, size_t size) {
  if (names_file(fd, "in.txt")) throw std::system_error(EIO, std::generic_category());
  return os::real_calls().read(fd, data, size);
}
ssize_t pread_throwing_on_input(int fd, void* data, size_t size, off_t offset) {
  if (names_file(fd, "in.txt")) throw std::system_error(EIO, std::generic_category());
  return os::real_calls().pread(fd, data, size, offset);
}

// Failures met part of the way through block sorting of a larger input.
TEST_F(injected_failure, a_failure_within_block_sorting_ends_the_run_with_its_one_message) {
  const struct {
    const char* name;
    void (*inject)(os::system_calls& table);
    const char* size_option;
    const char* message;
  } cases[] = {
      {"temporary write past a block's first MiB",
       [](os::system_calls& table) { table.pwrite = pwrite_failing_past_a_mebibyte; }, "-m10:2",
       "Error: Cannot write temporary file NAME\n"},
      {"exception of another kind on any thread",
       [](os::system_calls& table) {
         table.read = read_throwing_on_input;
         table.pread = pread_throwing_on_input;
       },
       "-m10:1", "Error: Input/output error\n"},
  };
  testing::write_file("in.txt", numbered_lines(300000));
  for (const auto& c : cases) {
    for (const char* threads : {"--threads=1", "--threads=8"}) {
      SCOPED_TRACE(std::string(c.name) + " " + threads);
      testing::write_file("out.txt", "old\n");
      os::system_calls table = os::real_calls();
      c.inject(table);
      const run_outcome outcome = run_with(table, {"in.txt", "out.txt", c.size_option, threads});
      EXPECT_EQ(outcome.exit_code, 1);
      EXPECT_TRUE(outcome.console.ends_with(
          std::string("NAME is safe to use as a temporary file.\n") + c.message))
          << outcome.console;
      EXPECT_EQ(testing::read_file("out.txt"), "old\n");
      EXPECT_EQ(scratch.entries(), (std::vector<std::string>{"in.txt", "out.txt"}));
    }
  }
}

// Each write of the output puts its size on the console, so that the
// console shows where the writes fall among the merge's dots; the failing
// kind fails every write once 3 MiB have gone out.
std::atomic<size_t> output_bytes{0};
ssize_t write_marking_output(int fd, const void* data, size_t size) {
  if (names_file(fd, "out.txt")) os::console_print("[%zu]", size);
  return os::real_calls().write(fd, data, size);
}
ssize_t write_marking_output_then_failing(int fd, const void* data, size_t size) {
  if (names_file(fd, "out.txt") && output_bytes.fetch_add(size) >= size_t{3} << 20) {
    return errno = ENOSPC, -1;
  }
  return write_marking_output(fd, data, size);
}

// The output goes out in the same writes, between the same dots, on any
// number of threads: a console and an output on one terminal or pipe
// interleave alike, and a failing write comes after as many dots.
TEST_F(injected_failure, output_writes_fall_among_the_dots_as_on_one_thread) {
  std::string input;  // lines of varied lengths, so writes end at varied places
  for (int64_t i = 0; i < 700000; ++i) {
    input += std::to_string((i * 7919) % 1000003) + (i % 3 != 0 ? ".5\n" : "e-7\n");
  }
  testing::write_file("in.txt", input);
  for (const auto inject : {write_marking_output, write_marking_output_then_failing}) {
    std::string one_thread;
    for (const char* threads : {"--threads=1", "--threads=2", "--threads=8"}) {
      SCOPED_TRACE(threads);
      output_bytes = 0;
      os::system_calls table = os::real_calls();
      table.write = inject;
      const run_outcome outcome = run_with(table, {"in.txt", "out.txt", "-m10:1", threads});
      if (one_thread.empty()) {
        one_thread = outcome.console;
        // Dots and writes do interleave, or the case would show nothing.
        EXPECT_NE(one_thread.find(".["), std::string::npos) << one_thread;
        EXPECT_NE(one_thread.find("]."), std::string::npos) << one_thread;
      } else {
        EXPECT_EQ(outcome.console, one_thread);
      }
    }
  }
}

// Slow to fail, as a truncation of a large file is slow, so that the merge
// runs meanwhile.
int failing_ftruncate(int, off_t) {
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  errno = EIO;
  return -1;
}

// Emptying an output that held data runs beside the start of the merge on
// many threads; its failure must still be the run's only failure message,
// after block sorting's lines and before anything of the merge, as on one
// thread, where it comes between the two.
TEST_F(injected_failure, a_failure_to_empty_the_output_is_the_run_s_only_failure_message) {
  testing::write_file("in.txt", numbered_lines(300000) + "junk\n");
  for (const char* threads : {"--threads=1", "--threads=8"}) {
    SCOPED_TRACE(threads);
    testing::write_file("out.txt", "old");
    os::system_calls table = os::real_calls();
    table.cached_pages = testing::no_page_count;
    table.ftruncate = failing_ftruncate;
    const run_outcome outcome = run_with(table, {"in.txt", "out.txt", "-m10:1", threads});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.console,
              "Sorting...\n\nMemory block size is 1MB, file size is 10MB\n"
              "NAME is safe to use as a temporary file.\n"
              "Buffer 1 sorted (size=1048576).\nBuffer 2 sorted (size=1048576).\n"
              "Error: Invalid number  junk\nBuffer 3 sorted (size=302848).\n"
              "Error: Cannot write output file out.txt\n");
    EXPECT_EQ(testing::read_file("out.txt"), "old");
    EXPECT_EQ(scratch.entries(), (std::vector<std::string>{"in.txt", "out.txt"}));
  }
}

// A slow emptying that succeeds: on many threads the merge runs meanwhile,
// and its first write into the output must wait for it, or the truncation
// would drop what was written before it.
int slow_ftruncate(int fd, off_t length) {
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return os::real_calls().ftruncate(fd, length);
}

TEST_F(injected_failure, the_output_is_written_only_once_its_slow_emptying_is_over) {
  testing::write_file("in.txt", numbered_lines(300000));
  ASSERT_EQ(run({"in.txt", "out.txt", "-m10:1", "--threads=1"}).exit_code, 0);
  const std::string sorted = testing::read_file("out.txt");
  for (const char* threads : {"--threads=1", "--threads=8"}) {
    SCOPED_TRACE(threads);
    testing::write_file("out.txt", std::string(3 << 20, '9'));
    os::system_calls table = os::real_calls();
    table.cached_pages = testing::no_page_count;
    table.ftruncate = slow_ftruncate;
    const run_outcome outcome = run_with(table, {"in.txt", "out.txt", "-m10:1", threads});
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_TRUE(testing::read_file("out.txt") == sorted);
  }
}

std::atomic<size_t> output_written{0};
ssize_t write_failing_after_1_mib(int fd, const void* data, size_t size) {
  if (names_file(fd, "out.txt") && output_written.fetch_add(size) >= size_t{1} << 20) {
    return errno = ENOSPC, -1;
  }
  return os::real_calls().write(fd, data, size);
}
int failing_ftruncate_at_once(int, off_t) { return errno = EIO, -1; }

// An output that held data is written over in place when all of it is in
// memory, and emptied otherwise. Either way it ends up holding what the run
// wrote and none of its old text: the whole result, or the lines written
// before a write failed. A cut that fails at the end fails the run.
TEST_F(injected_failure, an_output_written_again_keeps_nothing_of_its_old_text) {
  testing::write_file("in.txt", numbered_lines(300000));
  ASSERT_EQ(run({"in.txt", "out.txt", "-m10:1", "--threads=1"}).exit_code, 0);
  const std::string sorted = testing::read_file("out.txt");
  const std::string longer(sorted.size() * 3, '9');
  const struct {
    const char* name;
    const std::string& old_output;
    int (*cached_pages)(int, uint64_t*);
    ssize_t (*write)(int, const void*, size_t);
    int (*ftruncate)(int, off_t);
    bool completes;
  } cases[] = {
      {"written over, longer", longer, testing::all_pages_in_memory, nullptr, nullptr, true},
      {"written over, shorter", "9\n", testing::all_pages_in_memory, nullptr, nullptr, true},
      {"emptied", longer, testing::no_page_count, nullptr, nullptr, true},
      {"written over, a write fails", longer, testing::all_pages_in_memory,
       write_failing_after_1_mib, nullptr, false},
      {"emptied, a write fails", longer, testing::no_page_count, write_failing_after_1_mib, nullptr,
       false},
      {"written over, the cut fails", longer, testing::all_pages_in_memory, nullptr,
       failing_ftruncate_at_once, false},
  };
  for (const char* threads : {"--threads=1", "--threads=8"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + threads);
      testing::write_file("out.txt", c.old_output);
      output_written = 0;
      os::system_calls table = os::real_calls();
      table.cached_pages = c.cached_pages;
      if (c.write != nullptr) table.write = c.write;
      if (c.ftruncate != nullptr) table.ftruncate = c.ftruncate;
      const run_outcome outcome = run_with(table, {"in.txt", "out.txt", "-m10:1", threads});
      const std::string output = testing::read_file("out.txt");
      EXPECT_EQ(scratch.entries(), (std::vector<std::string>{"in.txt", "out.txt"}));
      if (c.completes) {
        EXPECT_EQ(outcome.exit_code, 0);
        EXPECT_TRUE(output == sorted);
        continue;
      }
      EXPECT_EQ(outcome.exit_code, 1);
      EXPECT_TRUE(outcome.console.ends_with("Error: Cannot write output file out.txt\n"))
          << outcome.console;
      if (c.ftruncate != nullptr) {
        // The whole result went out; only the old text past it stayed.
        EXPECT_TRUE(output == sorted + longer.substr(sorted.size()));
      } else {
        EXPECT_GE(output.size(), size_t{1} << 20);
        EXPECT_LT(output.size(), sorted.size());
        EXPECT_TRUE(sorted.starts_with(output));
      }
    }
  }
}

// close() is where a delayed write error (NFS, quotas) shows. The fake fails
// the close of one named file, whose descriptor it learns when that file is
// opened.
std::string closing_fails_for;
int descriptor_closing_fails = -1;
int open_noting_descriptor(const char* path, int flags, mode_t mode) {
  const int descriptor = os::real_calls().open(path, flags, mode);
  if (closing_fails_for == path) descriptor_closing_fails = descriptor;
  return descriptor;
}
int failing_close(int fd) {
  const int result = os::real_calls().close(fd);
  if (fd != descriptor_closing_fails) return result;
  descriptor_closing_fails = -1;
  errno = EIO;
  return -1;
}

TEST_F(injected_failure, a_close_that_fails_is_a_failed_write_of_that_file) {
  const struct {
    std::vector<const char*> arguments;
    const char* file;
    std::string last_line;
  } cases[] = {
      {{"in.txt", "out.txt"}, "out.txt", "Error: Cannot write output file out.txt\n"},
      {{"-generate", "out.txt", "-m1:1"}, "out.txt", "Error: Cannot write output file out.txt\n"},
      {{"-generate", "out.txt", "gold.txt", "-m1:1"},
       "gold.txt",
       "Error: Cannot write gold file gold.txt\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last_line);
    closing_fails_for = c.file;
    os::system_calls table = os::real_calls();
    table.open = open_noting_descriptor;
    table.close = failing_close;
    const run_outcome outcome = [&] {
      const os::replaced_system_calls in_force(table);
      return run(c.arguments);
    }();
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_TRUE(outcome.console.ends_with(c.last_line)) << outcome.console;
    EXPECT_EQ(descriptor_closing_fails, -1);  // the close was met
    for (const std::string& name : scratch.entries()) EXPECT_FALSE(name.starts_with("Kelvane-"));
  }
}

// Every other call is interrupted, and the rest move at most 7 bytes.
std::atomic<int> call_number = 0;
ssize_t interrupted_read(int fd, void* data, size_t size) {
  if (++call_number % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  return os::real_calls().read(fd, data, size < 7 ? size : 7);
}
ssize_t interrupted_write(int fd, const void* data, size_t size) {
  if (++call_number % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  return os::real_calls().write(fd, data, size < 7 ? size : 7);
}
ssize_t interrupted_pread(int fd, void* data, size_t size, off_t offset) {
  if (++call_number % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  return os::real_calls().pread(fd, data, size < 7 ? size : 7, offset);
}

TEST_F(injected_failure, interrupted_and_short_calls_still_give_the_exact_output) {
  std::string input;
  std::string expected;
  for (int i = 0; i < 3000; ++i) input += std::to_string(2999 - i) + ".25\n";
  for (int i = 0; i < 3000; ++i) expected += std::to_string(i) + ".25\r\n";
  testing::write_file("in.txt", input);
  for (const char* threads : {"--threads=1", "--threads=8"}) {
    SCOPED_TRACE(threads);
    os::system_calls table = os::real_calls();
    table.read = interrupted_read;
    table.write = interrupted_write;
    table.pread = interrupted_pread;
    const run_outcome outcome = run_with(table, {"in.txt", "out.txt", threads});
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(testing::read_file("out.txt"), expected);
  }
}

TEST_F(injected_failure, a_run_without_failures_completes) {
  const run_outcome outcome = run({"in.txt", "out.txt"});
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(testing::read_file("out.txt"), "1\r\n2\r\n3\r\n");
}

TEST(thread_option, a_malformed_count_is_refused_before_any_file_is_made) {
  testing::scratch_directory scratch;
  testing::write_file("in.txt", "2\n1\n");
  for (const char* count : {"", "x", "0", "000", "-1", "+2", "1025", "001025", "2.5", " 3", "3 ",
                            "3x", "0x10", "99999999999999999999"}) {
    SCOPED_TRACE(count);
    const std::string option = std::string("--threads=") + count;
    for (const std::vector<const char*>& arguments :
         {std::vector<const char*>{"in.txt", "out.txt", option.c_str()},
          {option.c_str(), "-generate", "gen.txt", "gold.txt", "-m1:1"},
          {option.c_str()}}) {
      const run_outcome outcome = run(arguments);
      EXPECT_EQ(outcome.exit_code, -2);
      EXPECT_EQ(outcome.console, std::string("Error: Invalid thread count ") + count + "\n");
      EXPECT_EQ(scratch.entries(), std::vector<std::string>{"in.txt"});
    }
  }
}

TEST(thread_option, is_taken_from_anywhere_and_leaves_the_other_arguments_their_meaning) {
  testing::scratch_directory scratch;
  testing::write_file("in.txt", "3\n1\n2\n");
  const run_outcome plain = run({"in.txt", "out.txt", "-m10:1"});
  ASSERT_EQ(plain.exit_code, 0);
  for (const std::vector<const char*>& arguments :
       {std::vector<const char*>{"--threads=1", "in.txt", "out.txt", "-m10:1"},
        {"in.txt", "--threads=1024", "out.txt", "-m10:1"},
        {"in.txt", "out.txt", "--threads=7", "-m10:1"},
        {"in.txt", "out.txt", "-m10:1", "--threads=2"},
        {"in.txt", "out.txt", "--threads=0003", "-m10:1", "--threads=5"}}) {
    const run_outcome outcome = run(arguments);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.console, plain.console);
    EXPECT_EQ(testing::read_file("out.txt"), "1\r\n2\r\n3\r\n");
  }
  // Without it, the third argument of sort mode is still checked, and the
  // option does not count as an argument for the usage rule.
  EXPECT_EQ(run({"in.txt", "out.txt", "--threads=2", "x"}).exit_code, -2);
  EXPECT_EQ(run({"in.txt", "--threads=2"}).exit_code, 1);
  EXPECT_EQ(parse_thread_count("16"), 16u);
  EXPECT_EQ(parse_thread_count("1024"), 1024u);
  EXPECT_EQ(parse_thread_count("1025"), std::nullopt);
  // However many leading zeros: the value counts, not the length.
  EXPECT_EQ(parse_thread_count("000001"), 1u);
  EXPECT_EQ(parse_thread_count("0000000001024"), 1024u);
}

}  // namespace
}  // namespace kelvane::run
