// Failures the built binary must report, each with its exit code, its
// message and what it leaves behind: never a temporary file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "cli/cli_fixture.h"

namespace kelvane::cli {
namespace {

std::string last_line(const std::string& output) {
  const size_t end = output.size() > 0 && output.back() == '\n' ? output.size() - 1 : output.size();
  const size_t start = output.rfind('\n', end == 0 ? 0 : end - 1);
  return output.substr(start == std::string::npos ? 0 : start + 1);
}

TEST_F(cli_test, an_output_that_cannot_be_created_stops_the_run) {
  write("in.txt", "1\n");
  std::filesystem::create_directory(scratch.file("dir"));
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"in.txt", "no/such/out.txt"},
        {"in.txt", "dir"},
        {"-generate", "dir", "gold.txt"},
        {"missing.txt", "dir"}}) {
    const testing::run_result result = run(arguments);
    EXPECT_EQ(result.exit_code, exit_unusable_argument);
    EXPECT_EQ(result.output, "Invalid output file " + arguments[1] + "\n");
    EXPECT_EQ(entries(), (std::vector<std::string>{"dir", "in.txt"}));
  }
}

TEST_F(cli_test, sorting_a_file_into_itself_is_refused_and_leaves_it_untouched) {
  write("in.txt", "2\n1\n");
  ::link(scratch.file("in.txt").c_str(), scratch.file("link.txt").c_str());
  for (const std::string& output :
       std::vector<std::string>{"in.txt", "./in.txt", "link.txt", scratch.file("in.txt")}) {
    const testing::run_result result = run({"in.txt", output});
    EXPECT_EQ(result.exit_code, exit_unusable_argument);
    EXPECT_EQ(result.output, "Error: Input and output are the same file\n");
    EXPECT_EQ(read("in.txt"), "2\n1\n");
  }
}

TEST_F(cli_test, a_gold_file_that_is_the_output_or_cannot_be_created_is_refused) {
  for (const char* gold : {"out.txt", "./out.txt"}) {
    const testing::run_result result = run({"-generate", "out.txt", gold, "-m1:1"});
    EXPECT_EQ(result.exit_code, exit_unusable_argument);
    EXPECT_EQ(result.output, "Error: Output and gold are the same file\n");
  }
  const testing::run_result result = run({"-generate", "out.txt", "no/gold.txt", "-m1:1"});
  EXPECT_EQ(result.exit_code, exit_unusable_argument);
  EXPECT_EQ(result.output, "Invalid gold file no/gold.txt\n");
  // A long name is reported whole.
  const std::string long_name = "no/" + std::string(1500, 'g');
  EXPECT_EQ(run({"-generate", "out.txt", long_name, "-m1:1"}).output,
            "Invalid gold file " + long_name + "\n");
  EXPECT_EQ(read("out.txt"), "");
}

TEST_F(cli_test, a_full_disk_is_reported_for_the_output_and_the_gold_file) {
  write("in.txt", "2\n1\n");
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"in.txt", "/dev/full"}, "Error: Cannot write output file /dev/full\n"},
      {{"-generate", "/dev/full", "-m1:1"}, "Error: Cannot write output file /dev/full\n"},
      {{"-generate", "out.txt", "/dev/full", "-m1:1"}, "Error: Cannot write gold file /dev/full\n"},
  };
  for (const auto& c : cases) {
    const testing::run_result result = run(c.arguments);
    EXPECT_EQ(result.exit_code, 1);
    // Progress dots may stand before the message on its line.
    EXPECT_TRUE(result.output.ends_with(c.message)) << result.output;
    EXPECT_FALSE(has_temporary_file(entries()));
  }
}

// The help and the version are what the command is run for: text that the
// full disk under standard output did not take fails the command.
TEST_F(cli_test, help_or_version_that_cannot_be_written_fails) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    const testing::run_result result =
        testing::run_binary_into("/dev/full", {option}, scratch.path());
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.errors, "Error: Cannot write standard output: No space left on device\n");
  }
}

// A directory where nothing can be created, made as root with a read-only
// tmpfs, since root ignores permission bits.
class read_only_directory {
 public:
  explicit read_only_directory(const std::string& path) : path_(path) {
    std::filesystem::create_directory(path_);
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
  }
  ~read_only_directory() {
    if (mounted_) ::umount(path_.c_str());
  }
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// The output held data and is kept: the run failed before it had anything to
// write.
TEST_F(cli_test, a_current_directory_without_room_for_the_temporary_file_is_reported) {
  write("in.txt", "2\n1\n");
  write("out.txt", "5\n4\n3\n2\n1\n");
  read_only_directory directory(scratch.file("ro"));
  if (!directory.mounted()) GTEST_SKIP() << "cannot mount a read-only tmpfs here (needs root)";
  const testing::run_result result =
      testing::run_binary({scratch.file("in.txt"), scratch.file("out.txt")}, scratch.file("ro"));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(mask_name(last_line(result.output)), "Error: Cannot create temporary file NAME\n");
  EXPECT_EQ(read("out.txt"), "5\n4\n3\n2\n1\n");
}

TEST_F(cli_test, a_full_disk_under_the_temporary_file_is_reported_and_cleaned_up) {
  // 2 MB of values cannot fit a 256 KiB file system.
  std::string input;
  for (int i = 0; i < 300000; ++i) input += std::to_string(i % 977) + "\n";
  write("in.txt", input);
  const std::string small = scratch.file("small");
  std::filesystem::create_directory(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  }
  const testing::run_result result =
      testing::run_binary({scratch.file("in.txt"), scratch.file("out.txt"), "-m10:1"}, small);
  const std::vector<std::string> left = std::filesystem::is_empty(small)
                                            ? std::vector<std::string>{}
                                            : std::vector<std::string>{"something"};
  ::umount(small.c_str());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(mask_name(result.output).ends_with("Error: Cannot write temporary file NAME\n"))
      << result.output;
  EXPECT_TRUE(left.empty());
}

TEST_F(cli_test, a_block_that_cannot_be_had_is_reported_and_leaves_no_temporary_file) {
#ifdef KELVANE_SANITIZED
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit this test sets";
#endif
  write("in.txt", "2\n1\n");
  write("out.txt", "old\n");
  // 2 GiB of address space cannot hold a 4 GiB block.
  const testing::run_result result =
      testing::run_binary({"in.txt", "out.txt", "-m4096:4096"}, scratch.path(),
                          {.address_space = 2LL << 30, .ignored_signals = {}});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(last_line(result.output), "Error: Not enough memory\n");
  EXPECT_EQ(read("out.txt"), "old\n");
  EXPECT_FALSE(has_temporary_file(entries()));
}

// The memory bound the README states, in KiB: the block, the text (1 MiB a
// thread, 16 MiB at most) and an eighth of it for the marks of invalid
// lines, 64 KiB a thread, and 5 MiB for the program, the output's buffer,
// the console held back and the re-reading of a long line.
long long stated_bound_kib(long long block_kib, int threads) {
  const long long text_kib = 1024LL * std::min(threads, 16);
  return block_kib + text_kib + text_kib / 8 + 64LL * threads + 5 * 1024;
}

bool resident_set_is_measured_here() {
#ifdef KELVANE_SANITIZED
  return false;  // a sanitizer's shadow memory is no part of the bound
#endif
  // Under an emulator the resident set is the emulator's, its translated
  // code included.
  return !testing::runs_under_an_emulator();
}

TEST_F(cli_test, many_threads_keep_to_the_stated_memory_bound) {
  if (!resident_set_is_measured_here()) GTEST_SKIP() << "the resident set is not the tool's";
  write("in.txt", lines_of(1500000));  // 12 MB of values, 12 buffers of a 1 MB block
  for (const int threads : {4, 32}) {
    const testing::run_result result =
        run({"in.txt", "out.txt", "-m10:1", "--threads=" + std::to_string(threads)});
    ASSERT_EQ(result.exit_code, 0);
    EXPECT_LE(result.peak_kib, stated_bound_kib(1024, threads)) << threads << " threads";
  }
}

// Lines longer than the largest text buffer, 16 MiB, on one thread and on
// many: each is read as a stream, and the peak stays within the bound of a
// run without them. The 200 MB, 64 MB and 100 MB lines of the benchmark
// (bench/compare --limits-only) make the same point at their size.
TEST_F(cli_test, lines_longer_than_any_text_buffer_keep_to_the_stated_memory_bound) {
  if (!resident_set_is_measured_here()) GTEST_SKIP() << "the resident set is not the tool's";
  constexpr size_t length = size_t{20} << 20;
  const struct {
    const char* name;
    char fill;  // a digit for a run of all ten
    const char* end;
    std::string output;
    size_t console;  // bytes of its message
  } cases[] = {
      // Too large a value, known only at the line's end: all of it is printed.
      {"digits.txt", '1', "", "", 23 + length + 1},
      {"blanks.txt", ' ', "42\n", "42\r\n", 0},
      {"junk.txt", 'x', "\n", "", 23 + length + 1},
  };
  for (const auto& c : cases) {
    {
      // Gone before the run, whose peak would otherwise count this
      // process's pages from before its exec.
      std::string text(length, c.fill);
      if (c.fill == '1') {
        for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('0' + (i * 7 + 1) % 10);
      }
      write(c.name, text + c.end);
    }
    for (const int threads : {1, 15}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      const testing::run_result result =
          run({c.name, "out.txt", "--threads=" + std::to_string(threads)});
      ASSERT_EQ(result.exit_code, 0);
      EXPECT_TRUE(read("out.txt") == c.output);
      const size_t message = result.output.find("Error: Invalid number  ");
      EXPECT_EQ(message == std::string::npos ? 0 : result.output.find('\n', message) + 1 - message,
                c.console);
      EXPECT_LE(result.peak_kib, stated_bound_kib(10 * 1024, threads));
    }
  }
}

TEST_F(cli_test, an_input_that_ends_early_is_sorted_as_far_as_it_came) {
  const std::string fifo = scratch.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string console = scratch.path() + ".console";
  const int child = testing::start_binary({"pipe", "out.txt"}, scratch.path(), console);
  const int writer = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_EQ(::write(writer, "3\n1\n2", 5), 5);
  ::close(writer);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read("out.txt"), "1\r\n2\r\n3\r\n");
  std::filesystem::remove(console);
}

TEST_F(cli_test, a_full_disk_under_the_output_is_reported) {
  write("in.txt", lines_of(300000));  // about 1.7 MB of output
  const std::string small = scratch.file("small");
  std::filesystem::create_directory(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  }
  const testing::run_result result = run({"in.txt", "small/out.txt"});
  ::umount(small.c_str());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(result.output.ends_with("Error: Cannot write output file small/out.txt\n"))
      << result.output;
  EXPECT_FALSE(has_temporary_file(entries()));
}

// SIGXFSZ is left at its default action here, which would end the run by the
// signal: the tool ignores it, so the write fails and is reported. Ignored by
// the parent, it gives the same.
TEST_F(cli_test, a_file_size_limit_is_reported_for_the_file_that_meets_it) {
  write("in.txt", lines_of(300000));  // 2.4 MB of values
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"in.txt", "out.txt", "-m10:1"}, "Error: Cannot write temporary file NAME\n"},
      {{"-generate", "out.txt", "-m2:1"}, "Error: Cannot write output file out.txt\n"},
  };
  for (const auto& c : cases) {
    for (const bool parent_ignores : {false, true}) {
      SCOPED_TRACE(c.message + (parent_ignores ? " with SIGXFSZ ignored" : ""));
      testing::run_options options{.file_size = 1 << 20, .ignored_signals = {}};
      if (parent_ignores) options.ignored_signals = {SIGXFSZ};
      const testing::run_result result = testing::run_binary(c.arguments, scratch.path(), options);
      EXPECT_EQ(result.signal, 0);
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_TRUE(mask_name(result.output).ends_with(c.message)) << result.output;
      EXPECT_FALSE(has_temporary_file(entries()));
    }
  }
}

}  // namespace
}  // namespace kelvane::cli
