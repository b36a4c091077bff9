// Temporary files made and removed by many threads at once: each keeps its
// own name, and a terminating signal, whichever thread it reaches, leaves
// none of them behind.
#include "os/signal_cleanup.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

#include "os/temporary_file.h"
#include "support/scratch_directory.h"

namespace kelvane::os {
namespace {

constexpr int thread_count = 8;

bool exists(const std::string& name) {
  struct stat status {};
  return ::stat(name.c_str(), &status) == 0;
}

// Creates and removes temporary files until told to stop; counts the files
// that vanished while their owner still held them, which happens when two
// threads share a slot and one removes the other's name.
void churn(const std::atomic<bool>& stop, std::atomic<int>& lost, int rounds) {
  for (int round = 0; round < rounds && !stop.load(); ++round) {
    temporary_file temporary = temporary_file::create();
    if (!exists(temporary.name())) ++lost;
  }
}

TEST(signal_cleanup, threads_that_create_and_remove_at_once_keep_their_own_files) {
  testing::scratch_directory scratch;
  std::atomic<bool> stop{false};
  std::atomic<int> lost{0};
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < thread_count; ++i)
      threads.emplace_back(churn, std::cref(stop), std::ref(lost), 2000);
  }
  EXPECT_EQ(lost.load(), 0);
  EXPECT_TRUE(scratch.entries().empty());
}

// In a child: threads churn temporary files while the main thread, which
// holds SIGTERM itself, sends it to the process, so that one of the workers
// takes it, at whatever point of a creation or a removal it has reached.
TEST(signal_cleanup, a_signal_taken_by_any_thread_leaves_no_file_behind) {
#ifdef KELVANE_THREAD_SANITIZER
  // It runs a handler at the receiving thread's next call into its runtime,
  // which can come after that thread has blocked the signal to create a
  // file: the handler then runs just where this code rules it out.
  GTEST_SKIP() << "ThreadSanitizer defers signals past the thread's own mask";
#endif
  testing::scratch_directory scratch;
  for (int attempt = 0; attempt < 20; ++attempt) {
    const pid_t child = ::fork();
    if (child == 0) {
      install_cleanup_handlers();
      sigset_t term;
      sigemptyset(&term);
      sigaddset(&term, SIGTERM);
      std::atomic<bool> stop{false};
      std::atomic<int> lost{0};
      std::vector<std::thread> threads;
      for (int i = 0; i < thread_count; ++i) {
        threads.emplace_back(churn, std::cref(stop), std::ref(lost), 1 << 30);
      }
      // Held here only after the workers started, so they take it.
      pthread_sigmask(SIG_BLOCK, &term, nullptr);
      ::usleep(static_cast<useconds_t>(1000 + 500 * attempt));
      ::kill(::getpid(), SIGTERM);
      ::sleep(10);
      ::_exit(3);  // not reached when the signal ends the process
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    ASSERT_TRUE(scratch.entries().empty())
        << "attempt " << attempt << ": " << scratch.entries().front();
  }
}

}  // namespace
}  // namespace kelvane::os
