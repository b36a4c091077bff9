// Signals that end a run: every temporary file goes, and the process ends by
// the same signal, so that the shell sees the usual status; a signal that the
// parent set to be ignored stays ignored.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "cli/cli_fixture.h"

namespace kelvane::cli {
namespace {

// Every signal whose default action ends the process. The tool ignores
// SIGXFSZ, so that a write past the file-size limit fails and is reported.
const int terminating_signals[] = {SIGALRM, SIGHUP,  SIGINT,    SIGPIPE, SIGQUIT, SIGTERM,
                                   SIGPOLL, SIGPROF, SIGVTALRM, SIGXCPU, SIGXFSZ};

enum class phase { block_sorting, merge };

// What the run sorts: in the merge phase in.txt, written by the test, holds
// more than the writer's 1 MiB buffer of output, so that the merge itself
// meets the full pipe; in block sorting the FIFO sends more than one 1 MB
// block of values.
const std::string merge_input = lines_of(400000);
const std::string block_input = lines_of(140000);

// A sort held in one phase. In block sorting its input is a FIFO that has
// sent block_input and stays open, so the run waits for more after
// "Buffer 1 sorted". In the merge its output is a FIFO that nobody reads, so
// the run waits to write after "Merging buffers".
class held_sort {
 public:
  held_sort(const testing::scratch_directory& scratch, phase where,
            const testing::run_options& options = {}, const std::string& threads = "--threads=1")
      : fifo_(scratch.file("pipe")), console_(scratch.path() + ".console"), where_(where) {
    if (::mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    const std::vector<std::string> arguments =
        where == phase::merge ? std::vector<std::string>{"in.txt", "pipe", threads}
                              : std::vector<std::string>{"pipe", "out.txt", "-m10:1", threads};
    child_ = testing::start_binary(arguments, scratch.path(), console_, options);
    // Opening our end lets the tool's open of the FIFO return.
    end_of_pipe_ = ::open(fifo_.c_str(), where == phase::merge ? O_RDONLY : O_WRONLY);
    if (end_of_pipe_ < 0) throw std::runtime_error("cannot open the FIFO");
    if (where == phase::block_sorting &&
        ::write(end_of_pipe_, block_input.data(), block_input.size()) !=
            static_cast<ssize_t>(block_input.size())) {
      throw std::runtime_error("cannot feed the FIFO");
    }
    held_ = testing::wait_for_text(console_, where == phase::merge
                                                 ? "Merging buffers to output file...\n"
                                                 : "Buffer 1 sorted");
  }
  ~held_sort() {
    if (end_of_pipe_ >= 0) ::close(end_of_pipe_);
    if (child_ > 0) wait();
    std::filesystem::remove(fifo_);
    std::filesystem::remove(console_);
  }
  held_sort(const held_sort&) = delete;
  held_sort& operator=(const held_sort&) = delete;

  bool held() const { return held_; }
  void send(int signal_number) const { ::kill(child_, signal_number); }
  // Sends the signal to one thread of the run other than its first, when it
  // has one that does not block it, so that the handler runs on a worker.
  // A sanitizer's or an emulator's own threads block every signal: one sent
  // to them would wait there for ever.
  void send_to_a_worker(int signal_number) const {
    const std::string tasks = "/proc/" + std::to_string(child_) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
      const int thread = std::stoi(task.path().filename().string());
      if (thread == child_) continue;
      const std::string status = testing::read_file(task.path().string() + "/status");
      const size_t blocked_at = status.find("SigBlk:");
      if (blocked_at == std::string::npos) continue;
      const unsigned long long blocked = std::stoull(status.substr(blocked_at + 7), nullptr, 16);
      if ((blocked >> (signal_number - 1) & 1) != 0) continue;
      ::syscall(SYS_tgkill, child_, thread, signal_number);
      return;
    }
    send(signal_number);
  }

  // Sends the signal to a worker and waits for the run to end. A signal sent
  // to one thread is lost if that thread ends first: the output's emptying
  // runs on a thread that ends early in the merge, and thread numbers wrap
  // round, so that thread may be listed first. So the signal goes again, to
  // whichever thread is listed then, every second, for at most a minute;
  // then the run is killed, and its status says so.
  int end_by_a_worker(int signal_number) {
    for (int hundredths = 0; hundredths < 6000; ++hundredths) {
      if (hundredths % 100 == 0) send_to_a_worker(signal_number);
      ::usleep(10000);
      int status = 0;
      if (::waitpid(child_, &status, WNOHANG) == child_) {
        child_ = -1;
        return status;
      }
    }
    ::kill(child_, SIGKILL);
    return wait();
  }

  // Lets the run go on to its end: ends the input, or reads the whole output
  // and returns it.
  std::string release() {
    std::string output;
    if (where_ == phase::merge) {
      char chunk[65536];
      for (ssize_t got; (got = ::read(end_of_pipe_, chunk, sizeof chunk)) > 0;) {
        output.append(chunk, static_cast<size_t>(got));
      }
    }
    ::close(end_of_pipe_);
    end_of_pipe_ = -1;
    return output;
  }

  // The wait status of the run.
  int wait() {
    int status = 0;
    ::waitpid(child_, &status, 0);
    child_ = -1;
    return status;
  }

 private:
  std::string fifo_;
  std::string console_;
  phase where_;
  int child_ = -1;
  int end_of_pipe_ = -1;
  bool held_ = false;
};

// With many threads the signal is sent to a worker, whose handler must
// remove the files as the main thread's would. An output that held data is
// kept by a signal in block sorting, before the run had anything to write.
TEST_F(cli_test, a_terminating_signal_in_either_phase_removes_the_temporary_file) {
  write("in.txt", merge_input);
  for (const std::string threads : {"--threads=1", "--threads=8"}) {
    for (const phase where : {phase::block_sorting, phase::merge}) {
      for (const int signal_number : terminating_signals) {
        SCOPED_TRACE(std::string(where == phase::merge ? "merge" : "block sorting") + ", signal " +
                     strsignal(signal_number) + ", " + threads);
        write("out.txt", "old\n");
        held_sort run(scratch, where, {}, threads);
        ASSERT_TRUE(run.held());
        EXPECT_TRUE(has_temporary_file(entries()));
        if (signal_number == SIGXFSZ) {
          run.send_to_a_worker(signal_number);
          run.release();
          const int status = run.wait();
          EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        } else {
          const int status = run.end_by_a_worker(signal_number);
          EXPECT_TRUE(WIFSIGNALED(status));
          EXPECT_EQ(WTERMSIG(status), signal_number);
          if (where == phase::block_sorting) {
            EXPECT_EQ(read("out.txt"), "old\n");
          }
        }
        EXPECT_FALSE(has_temporary_file(entries()));
      }
    }
  }
}

// An output file that held more than the result, ended by a signal in the
// merge: written over in place or emptied, it holds a start of the result
// and nothing of its old text. The signal goes as soon as the merge is seen
// to begin; a run that finished before it is run again.
TEST_F(cli_test, a_signal_in_the_merge_leaves_nothing_of_the_old_output) {
  const std::string input = lines_of(3000000);
  write("in.txt", input);
  const std::string sorted = testing::reference_sort(input);
  const std::string console = scratch.path() + ".console";
  for (const std::string threads : {"--threads=1", "--threads=8"}) {
    SCOPED_TRACE(threads);
    bool ended_in_the_merge = false;
    for (int attempt = 0; attempt < 20 && !ended_in_the_merge; ++attempt) {
      write("out.txt", std::string(sorted.size() * 2, '9'));
      const int child =
          testing::start_binary({"in.txt", "out.txt", threads}, scratch.path(), console);
      ASSERT_TRUE(testing::wait_for_text(console, "Merging buffers to output file...\n"));
      ::kill(child, SIGTERM);
      int status = 0;
      ::waitpid(child, &status, 0);
      if (!WIFSIGNALED(status)) continue;
      ended_in_the_merge = true;
      const std::string output = read("out.txt");
      EXPECT_LT(output.size(), sorted.size());
      EXPECT_TRUE(sorted.starts_with(output)) << output.size() << " bytes";
      EXPECT_FALSE(has_temporary_file(entries()));
    }
    EXPECT_TRUE(ended_in_the_merge);
  }
  std::filesystem::remove(console);
}

TEST_F(cli_test, a_signal_that_the_parent_ignored_stays_ignored) {
  write("in.txt", merge_input);
  const std::string sorted_merge_input = testing::reference_sort(merge_input);
  const std::string sorted_block_input = testing::reference_sort(block_input);
  for (const phase where : {phase::block_sorting, phase::merge}) {
    for (const int signal_number : terminating_signals) {
      SCOPED_TRACE(std::string(where == phase::merge ? "merge" : "block sorting") + ", signal " +
                   strsignal(signal_number));
      held_sort run(scratch, where, {.ignored_signals = {signal_number}});
      ASSERT_TRUE(run.held());
      run.send(signal_number);
      const std::string output = run.release();
      const int status = run.wait();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      if (where == phase::merge) {
        EXPECT_TRUE(output == sorted_merge_input);
      } else {
        EXPECT_TRUE(read("out.txt") == sorted_block_input);
      }
      EXPECT_FALSE(has_temporary_file(entries()));
    }
  }
}

// "Kelvane in.txt out.txt | head -c 10": the console's reader goes away, and
// the next console write ends the run by SIGPIPE.
TEST_F(cli_test, a_console_pipe_closed_by_its_reader_ends_the_run_by_sigpipe) {
  // The FIFO input holds the run until the pipe has been closed; the test
  // itself must survive writing to a FIFO whose reader died.
  const auto previous = ::signal(SIGPIPE, SIG_IGN);
  const std::string fifo = scratch.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int console[2];
  ASSERT_EQ(::pipe2(console, O_CLOEXEC), 0);  // the tool must not hold the read end
  const int child =
      testing::start_binary({"pipe", "out.txt", "-m10:1"}, scratch.path(), console[1]);
  ::close(console[1]);
  const int input = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(input, 0);
  char head[10];
  EXPECT_EQ(::read(console[0], head, sizeof head), 10);
  EXPECT_TRUE(has_temporary_file(entries()));
  ::close(console[0]);
  (void)!::write(input, block_input.data(), block_input.size());
  ::close(input);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::signal(SIGPIPE, previous);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGPIPE);
  EXPECT_FALSE(has_temporary_file(entries()));
}

}  // namespace
}  // namespace kelvane::cli
