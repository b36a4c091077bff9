/*
 * Follows a temporary file from creation to removal, by its owner's scope ending or by a signal.
 * The failure cases put a fake open into the system-call table, one that sets errno and returns
 * -1, and inspect the failure that create throws. The signal case runs in a forked child while the
 * parent checks its wait status and the scratch directory.
 */
#include "os/temporary_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os/system_calls.h"
#include "support/scratch_directory.h"

namespace kelvane::os {
namespace {

class temporary_file_test : public ::testing::Test {
 protected:
  testing::scratch_directory scratch;
};

// Starts from the real table, so that open is the one call that differs.
system_calls with_open(int (*open)(const char*, int, mode_t)) {
  system_calls table = real_calls();
  table.open = open;
  return table;
}

TEST_F(temporary_file_test, is_private_read_write_and_removed_with_its_owner) {
  {
    temporary_file temporary = temporary_file::create();
    struct stat status {};
    ASSERT_EQ(::stat(temporary.name().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(scratch.entries(), std::vector<std::string>{temporary.name()});
    temporary.file().write_all("abcdefgh", 8);
    char back[4];
    // Four bytes from offset 2 of "abcdefgh" are "cdef", wherever the write left the file
    // position.
    temporary.file().read_exact_at(back, 4, 2);
    EXPECT_EQ(std::string(back, 4), "cdef");
  }
  EXPECT_TRUE(scratch.entries().empty());
}

// Global because the table holds plain function pointers, which cannot carry a counter of their
// own.
int open_attempts = 0;
int always_exists(const char*, int, mode_t) {
  ++open_attempts;
  errno = EEXIST;
  return -1;
}
int permission_denied(const char*, int, mode_t) {
  errno = EACCES;
  return -1;
}

TEST_F(temporary_file_test, gives_up_on_names_after_a_bounded_number_of_tries) {
  const replaced_system_calls in_force(with_open(always_exists));
  open_attempts = 0;
  try {
    temporary_file::create();
    FAIL() << "created a file although every name existed";
  } catch (const failure& failure) {
    EXPECT_EQ(failure.action, file_action::make_unique_name);
  }
  EXPECT_EQ(open_attempts, temporary_name_tries);
}

TEST_F(temporary_file_test, other_creation_failures_name_the_file) {
  const replaced_system_calls in_force(with_open(permission_denied));
  try {
    temporary_file::create();
    FAIL() << "created a file although open failed";
  } catch (const failure& failure) {
    EXPECT_EQ(failure.action, file_action::create);
    EXPECT_EQ(failure.error_number, EACCES);
    EXPECT_FALSE(failure.path.empty());
  }
}

TEST_F(temporary_file_test, a_terminating_signal_removes_the_file_and_ends_by_that_signal) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    // The signal must end a child, since raised here it would end the test program itself.
    const pid_t child = ::fork();
    if (child == 0) {
      temporary_file temporary = temporary_file::create();
      ::raise(signal_number);
      ::_exit(0);  // not reached when the signal ends the process
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // False if the child got as far as _exit(0), which is a normal exit.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_TRUE(scratch.entries().empty());
  }
}

}  // namespace
}  // namespace kelvane::os
