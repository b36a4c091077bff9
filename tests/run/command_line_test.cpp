// Failures deep inside a run, injected through the system-call seam, must
// come out as one message and exit code, with no temporary file left.
#include "run/command_line.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "os/console.h"
#include "os/system_calls.h"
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

ssize_t failing_read(int, void*, size_t) {
  errno = EIO;
  return -1;
}
ssize_t failing_pread(int, void*, size_t, off_t) {
  errno = EIO;
  return -1;
}
// The first write of a sort run goes to the temporary file.
ssize_t failing_write(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}
ssize_t failing_random(void*, size_t) {
  errno = ENOSYS;
  return -1;
}
int failing_fstat(int, struct stat*) {
  errno = EIO;
  return -1;
}

class injected_failure : public ::testing::Test {
 protected:
  void SetUp() override { testing::write_file("in.txt", "3\n2\n1\n"); }
  testing::scratch_directory scratch;
};

TEST_F(injected_failure, each_failure_has_its_message_and_removes_the_temporary_file) {
  const struct {
    const char* name;
    void (*inject)(os::system_calls& table);
    std::string last_line;
    int exit_code = 1;
  } cases[] = {
      {"input read", [](os::system_calls& table) { table.read = failing_read; },
       "Error: Cannot read input file in.txt\n"},
      {"temporary write", [](os::system_calls& table) { table.write = failing_write; },
       "Error: Cannot write temporary file NAME\n"},
      {"temporary read", [](os::system_calls& table) { table.pread = failing_pread; },
       "Error: Cannot read temporary file NAME\n"},
      {"random name source", [](os::system_calls& table) { table.random_bytes = failing_random; },
       "Error occurred creating unique filename.\n"},
      {"input status", [](os::system_calls& table) { table.fstat = failing_fstat; },
       "Invalid input file in.txt", -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    os::system_calls table = os::real_calls();
    c.inject(table);
    const run_outcome outcome = [&] {
      const os::replaced_system_calls in_force(table);
      return run({"in.txt", "out.txt"});
    }();
    EXPECT_EQ(outcome.exit_code, c.exit_code);
    EXPECT_TRUE(outcome.console.ends_with(c.last_line)) << outcome.console;
    EXPECT_EQ(scratch.entries(), (std::vector<std::string>{"in.txt", "out.txt"}));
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
      {{"-generate", "out.txt", "gold.txt", "-m1:1"}, "gold.txt",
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
int call_number = 0;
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
  os::system_calls table = os::real_calls();
  table.read = interrupted_read;
  table.write = interrupted_write;
  table.pread = interrupted_pread;
  const run_outcome outcome = [&] {
    const os::replaced_system_calls in_force(table);
    return run({"in.txt", "out.txt"});
  }();
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(testing::read_file("out.txt"), expected);
}

TEST_F(injected_failure, a_run_without_failures_completes) {
  const run_outcome outcome = run({"in.txt", "out.txt"});
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(testing::read_file("out.txt"), "1\r\n2\r\n3\r\n");
}

}  // namespace
}  // namespace kelvane::run
