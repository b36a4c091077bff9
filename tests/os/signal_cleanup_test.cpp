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

#include "os/file.h"
#include "os/system_calls.h"
#include "os/temporary_file.h"
#include "support/page_counts.h"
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

sigset_t sigterm_alone() {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  return term;
}

// In a child: sends SIGTERM to the whole process after a pause, which ends
// it, so that the exit is never reached.
[[noreturn]] void end_by_sigterm_after(useconds_t pause) {
  ::usleep(pause);
  ::kill(::getpid(), SIGTERM);
  ::sleep(10);
  ::_exit(3);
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
      const sigset_t term = sigterm_alone();
      std::atomic<bool> stop{false};
      std::atomic<int> lost{0};
      std::vector<std::thread> threads;
      for (int i = 0; i < thread_count; ++i) {
        threads.emplace_back(churn, std::cref(stop), std::ref(lost), 1 << 30);
      }
      // Held here only after the workers started, so they take it.
      pthread_sigmask(SIG_BLOCK, &term, nullptr);
      end_by_sigterm_after(static_cast<useconds_t>(1000 + 500 * attempt));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    ASSERT_TRUE(scratch.entries().empty())
        << "attempt " << attempt << ": " << scratch.entries().front();
  }
}

// Writes one chunk after another over the file, until the process ends.
void write_chunks(file_handle& out, const std::string& chunk) {
  for (;;) out.write_all(chunk.data(), chunk.size());
}

// In a child: one thread writes a file over its old text without pause
// (file_handle::begin_rewrite), with the signals held, while another thread
// takes a terminating signal. The handler cuts the file, and no write may
// start once it has begun, so that the file holds only whole chunks of the
// new text: a write after the cut lands past it and leaves zeros before it,
// and no cut leaves old text. The handler goes on to remove a large
// temporary file, which gives such a write time to come.
TEST(signal_cleanup, a_signal_cuts_a_file_between_its_writes) {
#ifdef KELVANE_THREAD_SANITIZER
  GTEST_SKIP() << "ThreadSanitizer defers signals past the thread's own mask";
#endif
  testing::scratch_directory scratch;
  const std::string name = scratch.file("out");
  const std::string chunk(size_t{1} << 20, 'n');
  const std::string old_text(size_t{8} << 20, 'Q');
  for (int attempt = 0; attempt < 20; ++attempt) {
    testing::write_file(name, old_text);
    const pid_t child = ::fork();
    if (child == 0) {
      install_cleanup_handlers();
      temporary_file temporary = temporary_file::create();
      for (int i = 0; i < 64; ++i) temporary.file().write_all(chunk.data(), chunk.size());
      system_calls table = real_calls();
      table.cached_pages = testing::all_pages_in_memory;
      const replaced_system_calls in_force(table);
      file_handle out = open_for_writing(name, file_role::output);
      out.begin_rewrite();
      const sigset_t term = sigterm_alone();
      pthread_sigmask(SIG_BLOCK, &term, nullptr);
      std::thread writer(write_chunks, std::ref(out), std::cref(chunk));
      // Only this thread takes the signal, so that it comes in beside a
      // write, not within one.
      pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
      end_by_sigterm_after(static_cast<useconds_t>(1000 + 200 * attempt));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    const std::string left = testing::read_file(name);
    SCOPED_TRACE("attempt " + std::to_string(attempt) + ", " + std::to_string(left.size()) +
                 " bytes");
    ASSERT_EQ(left.size() % chunk.size(), 0u);
    ASSERT_EQ(left.find_first_not_of('n'), std::string::npos);
  }
}

}  // namespace
}  // namespace kelvane::os
