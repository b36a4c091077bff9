#include "os/console.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kelvane::os
