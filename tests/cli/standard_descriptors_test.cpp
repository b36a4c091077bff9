// The tool started with descriptor 0, 1 or 2 closed: no file that it opens
// may take that number, or console text would go into the file, and a file
// on 0 or 2 would catch whatever else is written there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "cli/cli_fixture.h"

namespace kelvane::cli {
namespace {

std::string descriptor_directory(int pid) { return "/proc/" + std::to_string(pid) + "/fd"; }

// The file that the process has open on the descriptor; empty when none.
std::string open_file(int pid, const std::string& descriptor) {
  std::error_code error;
  const std::filesystem::path target =
      std::filesystem::read_symlink(descriptor_directory(pid) + "/" + descriptor, error);
  return error ? "" : target.string();
}

// Waits until the process has a file open whose path holds part; false when
// about ten seconds pass first.
bool wait_for_open_file(int pid, const std::string& part) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(descriptor_directory(pid), error)) {
      if (open_file(pid, entry.path().filename().string()).find(part) != std::string::npos) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string read_all(int descriptor) {
  std::string text;
  char chunk[65536];
  for (ssize_t got; (got = ::read(descriptor, chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<size_t>(got));
  }
  return text;
}

// Each run writes its output into a FIFO that the test reads only once it
// has looked at the run's descriptors, so the run is held with every one of
// its files open: in sort mode once the temporary file exists, in generate
// mode once the gold file does.
TEST_F(cli_test, no_file_takes_a_closed_standard_descriptor) {
  const std::string input = lines_of(400000);  // more output than the FIFO and the writer hold
  write("in.txt", input);
  const std::string sorted = testing::reference_sort(input);
  const struct {
    const char* mode;
    std::vector<std::string> arguments;
    const char* opened_last;
    const char* console_start;
  } modes[] = {
      {"sort", {"in.txt", "pipe"}, "Kelvane-", "Sorting...\n"},
      {"generate", {"-generate", "pipe", "gold.txt", "-m2:1"}, "gold.txt", "Generating...\n"},
  };
  for (const auto& mode : modes) {
    for (const int closed : {0, 1, 2}) {
      SCOPED_TRACE(std::string(mode.mode) + " mode, descriptor " + std::to_string(closed) +
                   " closed");
      const std::string fifo = scratch.file("pipe");
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
      const std::string console = scratch.path() + ".console";
      const int child = testing::start_binary(mode.arguments, scratch.path(), console,
                                              {.ignored_signals = {}, .closed_descriptor = closed});
      const int reader = ::open(fifo.c_str(), O_RDONLY);
      ASSERT_GE(reader, 0);
      EXPECT_TRUE(wait_for_open_file(child, mode.opened_last));
      for (const char* descriptor : {"0", "1", "2"}) {
        const std::string target = open_file(child, descriptor);
        EXPECT_EQ(target.find(scratch.path() + "/"), std::string::npos)
            << descriptor << ": " << target;
        if (std::to_string(closed) == descriptor) {
          EXPECT_EQ(target, "/dev/null");
        }
      }
      const std::string output = read_all(reader);
      ::close(reader);
      int status = 0;
      ::waitpid(child, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      if (std::string(mode.mode) == "sort") {
        EXPECT_TRUE(output == sorted);
      } else {
        EXPECT_EQ(output.find("Generating"), std::string::npos);
        EXPECT_TRUE(read("gold.txt") == testing::reference_sort(output));
        std::filesystem::remove(scratch.file("gold.txt"));
      }
      const std::string console_text = testing::read_file(console);
      EXPECT_EQ(console_text.starts_with(mode.console_start), closed != 1) << console_text;
      EXPECT_FALSE(has_temporary_file(entries()));
      std::filesystem::remove(fifo);
      std::filesystem::remove(console);
    }
  }
}

}  // namespace
}  // namespace kelvane::cli
