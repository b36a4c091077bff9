#include "os/temporary_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "os/system_calls.h"

namespace kelvane::os {
namespace {

// The signal handler can only reach plain static storage, so the names of
// live temporary files are kept here, one slot each, with a flag that says
// whether the slot holds a file to remove.
constexpr int slot_count = 4;
constexpr size_t name_capacity = 64;
char slot_names[slot_count][name_capacity];
volatile sig_atomic_t slot_in_use[slot_count];

// Every signal whose default action ends the process and that a user, a
// shell, a timer or a resource limit may send. SIGXFSZ is not among them: it
// is ignored instead (see install_cleanup_handlers).
const int cleanup_signals[] = {SIGALRM, SIGHUP,  SIGINT,    SIGPIPE, SIGQUIT,
                               SIGTERM, SIGPOLL, SIGPROF, SIGVTALRM, SIGXCPU};

extern "C" void remove_and_die(int signal_number) {
  for (int slot = 0; slot < slot_count; ++slot) {
    if (slot_in_use[slot]) ::unlink(slot_names[slot]);
  }
  // Dying by the same signal gives the parent the status it expects.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace

void install_cleanup_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // A write past the file-size limit then fails with EFBIG, and the run
  // reports which file it could not write, removes its temporary files and
  // exits with 1, like any other failed write. Ended by the signal, it would
  // say nothing of the cause.
  ::signal(SIGXFSZ, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = remove_and_die;
  sigemptyset(&action.sa_mask);
  for (int other : cleanup_signals) sigaddset(&action.sa_mask, other);
  for (int signal_number : cleanup_signals) {
    struct sigaction previous {};
    sigaction(signal_number, nullptr, &previous);
    // A signal the parent told us to ignore (nohup) stays ignored.
    if (previous.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
}

namespace {

// Blocks the cleanup signals for its lifetime, so that a file is never
// created without its slot being filled, nor a slot emptied while its file
// still exists.
class signals_blocked {
 public:
  signals_blocked() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal_number : cleanup_signals) sigaddset(&blocked, signal_number);
    sigprocmask(SIG_BLOCK, &blocked, &previous_);
  }
  ~signals_blocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  signals_blocked(const signals_blocked&) = delete;
  signals_blocked& operator=(const signals_blocked&) = delete;

 private:
  sigset_t previous_;
};

std::string random_name() {
  unsigned char bytes[8] = {};
  size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = calls().random_bytes(bytes + filled, sizeof bytes - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw file_failure{file_role::temporary, file_action::make_unique_name, "", errno};
    }
    filled += static_cast<size_t>(got);
  }
  char name[32];
  std::snprintf(name, sizeof name, "Kelvane-%02x%02x%02x%02x%02x%02x%02x%02x.tmp", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
  return name;
}

int free_slot() {
  for (int slot = 0; slot < slot_count; ++slot) {
    if (!slot_in_use[slot]) return slot;
  }
  return -1;
}

}  // namespace

temporary_file temporary_file::create() {
  install_cleanup_handlers();
  std::string name;
  for (int attempt = 0; attempt < temporary_name_tries; ++attempt) {
    name = random_name();
    signals_blocked guard;
    const int slot = free_slot();
    if (slot < 0) throw file_failure{file_role::temporary, file_action::create, name, EMFILE};
    const int descriptor =
        calls().open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
      if (errno == EEXIST) continue;
      throw file_failure{file_role::temporary, file_action::create, name, errno};
    }
    std::memcpy(slot_names[slot], name.c_str(), name.size() + 1);
    slot_in_use[slot] = 1;
    return temporary_file(file_handle(descriptor, name, file_role::temporary), slot);
  }
  throw file_failure{file_role::temporary, file_action::make_unique_name, name, EEXIST};
}

temporary_file::temporary_file(temporary_file&& other) noexcept
    : file_(std::move(other.file_)), slot_(std::exchange(other.slot_, -1)) {}

temporary_file::~temporary_file() {
  if (slot_ < 0) return;
  signals_blocked guard;
  // Closing first matters on platforms that cannot remove open files; here it
  // also frees the descriptor before the name goes.
  file_ = file_handle();
  calls().unlink(slot_names[slot_]);
  slot_in_use[slot_] = 0;
}

}  // namespace kelvane::os
