#include "os/console.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kelvane::os {
namespace {

// Threads printing at once into a capture: every message arrives whole.
TEST(console, messages_from_many_threads_arrive_whole) {
  constexpr int threads = 8;
  constexpr int messages = 5000;
  std::string captured;
  capture_console(&captured);
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < threads; ++t) {
      writers.emplace_back([t] {
        for (int i = 0; i < messages; ++i) console_print("thread %d message %d\n", t, i);
      });
    }
  }
  capture_console(nullptr);
  std::vector<int> next(threads, 0);
  size_t start = 0;
  int lines = 0;
  for (size_t end; (end = captured.find('\n', start)) != std::string::npos; start = end + 1) {
    int t = -1;
    int i = -1;
    const std::string line = captured.substr(start, end - start);
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d message %d", &t, &i), 2) << line;
    ASSERT_TRUE(t >= 0 && t < threads) << line;
    // Each thread's messages come in the order it printed them.
    ASSERT_EQ(i, next[static_cast<size_t>(t)]++) << line;
    ++lines;
  }
  EXPECT_EQ(start, captured.size());
  EXPECT_EQ(lines, threads * messages);
}

// Held text goes out whole and in order on release, or not at all when
// discarded; text after a discard is dropped until the release.
TEST(console, held_text_is_released_in_order_or_discarded) {
  std::string captured;
  capture_console(&captured);
  console_write("before ");
  hold_console();
  console_write("held ");
  console_flush();
  console_write("also held ");
  EXPECT_EQ(captured, "before ");
  release_console();
  console_write("after ");
  hold_console();
  console_write("dropped ");
  discard_console();
  console_write("dropped too ");
  release_console();
  console_write("end");
  capture_console(nullptr);
  EXPECT_EQ(captured, "before held also held after end");
}

// A writer that finds 1 MiB held waits until the text is released, so the
// held text stays bounded however much is printed meanwhile.
TEST(console, a_writer_waits_while_a_full_hold_lasts) {
  std::string captured;
  capture_console(&captured);
  hold_console();
  const std::string line(1000, 'x');
  std::atomic<int> written{0};
  std::jthread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      console_write(line);
      ++written;
    }
  });
  while (written < 1048) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LE(written, 1049);  // the one that filled the hold's last KiB got in
  EXPECT_TRUE(captured.empty());
  release_console();
  writer.join();
  capture_console(nullptr);
  EXPECT_EQ(captured.size(), 2000 * line.size());
}

}  // namespace
}  // namespace kelvane::os
