// Runs whose threads the system will not all start: a capped address space
// (ulimit -v) and a process limit (ulimit -u). Each run is the one-thread
// run, or at worst a clear failure, and never a hang: each has an alarm of
// its own that ends it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"

namespace kelvane::cli {
namespace {

// Far more than a run of these inputs takes, far less than the test's own
// timeout.
constexpr unsigned alarm_seconds = 20;

// More threads than any machine here has: the run takes one per processor.
const std::string many_threads = "--threads=1024";

void expect_the_one_thread_run(const testing::run_result& many, const testing::run_result& one,
                               const std::string& output, const std::string& one_output) {
  EXPECT_EQ(many.signal, 0) << "ended by signal " << many.signal;
  EXPECT_EQ(many.exit_code, 0) << many.output;
  EXPECT_EQ(mask_name(many.output), mask_name(one.output));
  EXPECT_TRUE(output == one_output);
}

TEST_F(cli_test, a_capped_address_space_leaves_the_run_fewer_threads) {
#ifdef KELVANE_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit a small address space";
#endif
  if (testing::runs_under_an_emulator()) {
    GTEST_SKIP() << "the limit would bind the emulator, whose own needs differ";
  }
  write("in.txt", lines_of(300000));  // 3 buffers of a 1 MB block
  // Enough for one thread with a 1 MB block, not for a stack and text for
  // every thread of a 15-core machine.
  for (const long long mib : {20, 32}) {
    SCOPED_TRACE(std::to_string(mib) + " MiB of address space");
    const testing::run_options limits{
        .address_space = mib << 20, .ignored_signals = {}, .time_limit_seconds = alarm_seconds};
    const testing::run_result one =
        testing::run_binary({"in.txt", "one.txt", "-m10:1", "--threads=1"}, scratch.path(), limits);
    if (one.exit_code != 0) {
      GTEST_SKIP() << "one thread does not fit " << mib << " MiB here: " << one.output;
    }
    write("out.txt", "old\n");
    const testing::run_result many =
        testing::run_binary({"in.txt", "out.txt", "-m10:1", many_threads}, scratch.path(), limits);
    expect_the_one_thread_run(many, one, read("out.txt"), read("one.txt"));
    EXPECT_FALSE(has_temporary_file(entries()));
  }
}

// Wherever a capped address space holds the merge on one thread, it holds
// the merge asked for many: the attempt on many threads gives up, or finds
// too little memory to start, and the one-thread merge then still finds
// room for its buffers. Swept, since which limits fall between the two
// depends on the machine's thread count and stacks.
TEST_F(cli_test, a_capped_address_space_leaves_the_merge_its_one_thread_room) {
#ifdef KELVANE_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit a small address space";
#endif
  if (testing::runs_under_an_emulator()) {
    GTEST_SKIP() << "the limit would bind the emulator, whose own needs differ";
  }
  // Four sorted inputs of 2 MB in all: enough for the merge on many threads.
  std::vector<std::string> arguments{"--merge", "-o", "out.txt", "-m10:1"};
  for (int part = 0; part < 4; ++part) {
    std::string text;
    for (int i = 0; i < 80000; ++i) text += std::to_string(i * 4 + part) + "\n";
    write("in" + std::to_string(part) + ".txt", text);
    arguments.push_back("in" + std::to_string(part) + ".txt");
  }
  int held_by_one = 0;
  for (long long mib = 6; mib <= 40; mib += 2) {
    SCOPED_TRACE(std::to_string(mib) + " MiB of address space");
    const testing::run_options limits{
        .address_space = mib << 20, .ignored_signals = {}, .time_limit_seconds = alarm_seconds};
    std::vector<std::string> one_thread = arguments;
    one_thread[2] = "one.txt";
    one_thread.push_back("--threads=1");
    const testing::run_result one = testing::run_binary(one_thread, scratch.path(), limits);
    if (one.exit_code != 0) continue;
    ++held_by_one;
    std::vector<std::string> many = arguments;
    many.push_back(many_threads);
    // Run before the output is read: arguments are taken in no set order.
    const testing::run_result result = testing::run_binary(many, scratch.path(), limits);
    expect_the_one_thread_run(result, one, read("out.txt"), read("one.txt"));
  }
  if (held_by_one == 0) GTEST_SKIP() << "no limit from 6 to 40 MiB holds one thread here";
}

// RLIMIT_NPROC binds only users without the capability to pass it, so as
// root the run is made by a user id of its own that no other process has,
// in a scratch directory it may write. A limit of one process lets no
// thread start.
TEST_F(cli_test, a_process_limit_leaves_the_run_on_one_thread) {
#if defined(KELVANE_SANITIZED) && !defined(KELVANE_THREAD_SANITIZER)
  GTEST_SKIP() << "LeakSanitizer starts a thread of its own at exit, which the limit refuses";
#endif
  if (testing::runs_under_an_emulator()) {
    GTEST_SKIP() << "the emulator starts threads of its own, which the limit would refuse";
  }
  write("in.txt", lines_of(300000));
  testing::run_options limits{
      .ignored_signals = {}, .processes = 1, .time_limit_seconds = alarm_seconds};
  if (::geteuid() == 0) {
    limits.user_id = 0x70000000 + static_cast<int>(::getpid() % 0x1000000);
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(scratch.file("in.txt").c_str(), 0644), 0);
  }
  const testing::run_result one = run({"in.txt", "one.txt", "-m10:1", "--threads=1"});
  ASSERT_EQ(one.exit_code, 0);
  write("out.txt", "old\n");
  ASSERT_EQ(::chmod(scratch.file("out.txt").c_str(), 0666), 0);
  const testing::run_result many =
      testing::run_binary({"in.txt", "out.txt", "-m10:1", many_threads}, scratch.path(), limits);
  if (many.exit_code == 126 || (many.exit_code == 127 && many.output.empty())) {
    GTEST_SKIP() << "cannot run the binary as an unprivileged user here (exit " << many.exit_code
                 << "): its path or this directory is closed to others";
  }
  expect_the_one_thread_run(many, one, read("out.txt"), read("one.txt"));
  EXPECT_FALSE(has_temporary_file(entries()));
}

}  // namespace
}  // namespace kelvane::cli
