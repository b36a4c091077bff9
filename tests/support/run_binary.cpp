#include "support/run_binary.h"

#include <fcntl.h>
#include <grp.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace kelvane::testing {
namespace {

std::string read_all(int descriptor) {
  std::string text;
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(descriptor, chunk, sizeof chunk);
    if (got <= 0) break;
    text.append(chunk, static_cast<size_t>(got));
  }
  return text;
}

// The binary's path followed by the arguments, behind the emulator that
// runs it when it was built for another machine.
std::vector<std::string> command_words(const std::vector<std::string>& arguments) {
  std::vector<std::string> words{KELVANE_BINARY};
  if (const std::string emulator = KELVANE_EMULATOR; !emulator.empty()) {
    words.insert(words.begin(), emulator);
  }
  words.insert(words.end(), arguments.begin(), arguments.end());
  return words;
}

// The NULL-terminated vector execv takes, pointing into words.
std::vector<char*> argument_vector(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return argv;
}

// In the child, between fork and exec: the standard descriptors, the
// directory, the limits and the signal dispositions the tool starts with.
void prepare_child(int output, int errors, const std::string& directory,
                   const run_options& options) {
  const int null_input = ::open("/dev/null", O_RDONLY);
  ::dup2(null_input, 0);
  ::dup2(output, 1);
  ::dup2(errors, 2);
  if (options.closed_descriptor >= 0) ::close(options.closed_descriptor);
  if (::chdir(directory.c_str()) != 0) ::_exit(127);
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  if (options.address_space > 0) {
    const rlimit limit{static_cast<rlim_t>(options.address_space),
                       static_cast<rlim_t>(options.address_space)};
    ::setrlimit(RLIMIT_AS, &limit);
  }
  if (options.file_size > 0) {
    const rlimit limit{static_cast<rlim_t>(options.file_size),
                       static_cast<rlim_t>(options.file_size)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Nothing of the test's own dispositions or mask reaches the tool.
  for (int signal_number = 1; signal_number < NSIG; ++signal_number)
    ::signal(signal_number, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int signal_number : options.ignored_signals) ::signal(signal_number, SIG_IGN);
  if (options.processes > 0) {
    const rlimit limit{static_cast<rlim_t>(options.processes),
                       static_cast<rlim_t>(options.processes)};
    ::setrlimit(RLIMIT_NPROC, &limit);
  }
  if (options.user_id >= 0) {
    const auto id = static_cast<uid_t>(options.user_id);
    if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) ::_exit(126);
  }
  // A pending alarm survives exec: a run that hangs is ended by it.
  if (options.time_limit_seconds > 0) ::alarm(options.time_limit_seconds);
}

run_result run_with_output(const std::vector<std::string>& arguments, const std::string& directory,
                           const run_options& options, const std::string* output_path) {
  // Both streams go to files, so that neither can fill a pipe and stall.
  char out_name[] = "/tmp/kelvane-out-XXXXXX";
  char err_name[] = "/tmp/kelvane-err-XXXXXX";
  const int out = ::mkstemp(out_name);
  const int err = ::mkstemp(err_name);
  if (out < 0 || err < 0) throw std::runtime_error("mkstemp failed");
  ::unlink(out_name);
  ::unlink(err_name);

  std::vector<std::string> words = command_words(arguments);
  if (options.address_space > 0 && words[0] != KELVANE_BINARY) {
    // An emulator ignores an address-space limit that the process it runs
    // sets, since the limit would bind the emulator, so prlimit sets it on
    // the emulator itself.
    words.insert(words.begin(),
                 {"/usr/bin/prlimit", "--as=" + std::to_string(options.address_space)});
  }
  std::vector<char*> argv = argument_vector(words);

  // The child's peak counts its pages from before the exec, which are this
  // process's: what the C library holds freed goes back first.
  ::malloc_trim(0);
  const pid_t child = ::fork();
  if (child == 0) {
    const int given =
        output_path == nullptr ? out : ::open(output_path->c_str(), O_WRONLY | O_CLOEXEC);
    if (given < 0) ::_exit(127);
    prepare_child(given, err, directory, options);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  run_result result;
  result.peak_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  ::lseek(out, 0, SEEK_SET);
  ::lseek(err, 0, SEEK_SET);
  result.output = read_all(out);
  result.errors = read_all(err);
  ::close(out);
  ::close(err);
  return result;
}

}  // namespace

run_result run_binary(const std::vector<std::string>& arguments, const std::string& directory,
                      const run_options& options) {
  return run_with_output(arguments, directory, options, nullptr);
}

run_result run_binary_into(const std::string& output_path,
                           const std::vector<std::string>& arguments,
                           const std::string& directory) {
  return run_with_output(arguments, directory, {}, &output_path);
}

int start_binary(const std::vector<std::string>& arguments, const std::string& directory,
                 int output_descriptor, const run_options& options) {
  std::vector<std::string> words = command_words(arguments);
  std::vector<char*> argv = argument_vector(words);
  const pid_t child = ::fork();
  if (child == 0) {
    prepare_child(output_descriptor, 2, directory, options);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return child;
}

int start_binary(const std::vector<std::string>& arguments, const std::string& directory,
                 const std::string& output_path, const run_options& options) {
  const int output = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (output < 0) throw std::runtime_error("cannot create " + output_path);
  const int child = start_binary(arguments, directory, output, options);
  ::close(output);
  return child;
}

bool runs_under_an_emulator() { return !std::string(KELVANE_EMULATOR).empty(); }

bool wait_for_text(const std::string& path, const std::string& text) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::ifstream in(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    if (content.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace kelvane::testing
