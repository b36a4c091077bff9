#include "os/signal_cleanup.h"

#include <climits>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace kelvane::os {
namespace {

// Every signal whose default action ends the process and that a user, a
// shell, a timer or a resource limit may send. SIGXFSZ is not among them: it
// is ignored instead.
constexpr int cleanup_signals[] = {SIGALRM, SIGHUP,  SIGINT,  SIGPIPE,   SIGQUIT,
                                   SIGTERM, SIGPOLL, SIGPROF, SIGVTALRM, SIGXCPU};

enum slot_state : int { unused, creating, live };

constexpr int slot_count = 16;
// Names carry the temporary directory, which may be any path.
constexpr size_t name_capacity = PATH_MAX;

// The handler may read these from any thread, so they are lock-free atomics
// (which a handler may touch) and constant-initialised plain storage.
struct slot {
  std::atomic<int> state{unused};
  char name[name_capacity] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

constinit slot slots[slot_count];
constinit std::atomic<bool> ending{false};
constinit std::atomic<int> file_to_cut{-1};

extern "C" void remove_and_die(int signal_number) {
  // Every atomic here is sequentially consistent: a thread that claims a slot
  // and then reads ending false has its claim seen by the loop below, and a
  // thread that reads ending false before a write of the file to cut has
  // registered that file where the cut below sees it.
  ending.store(true);
  // What a file written over in place holds beyond its offset is its old
  // text, which must not pass for part of the new. No write of it starts
  // after this. One under way ends either before the cut, which then comes
  // after its text, or after it, at the offset of the cut, where it may stop
  // short once the signal is fatal: nothing follows it either way. A later
  // write would land past the cut and leave a hole of zeros before it.
  // lseek and ftruncate are async-signal-safe.
  if (const int cut = file_to_cut.load(); cut >= 0) {
    const off_t at = ::lseek(cut, 0, SEEK_CUR);
    if (at >= 0) (void)::ftruncate(cut, at);
  }
  for (slot& entry : slots) {
    int state;
    // Another thread is between its claim and its open; it holds the
    // signals, so it gets there without this handler.
    while ((state = entry.state.load()) == creating) {
    }
    if (state == live) ::unlink(entry.name);
  }
  // Dying by the same signal gives the parent the status it expects. The
  // signal is blocked while its handler runs, so it arrives on return.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

sigset_t cleanup_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : cleanup_signals) sigaddset(&set, signal_number);
  return set;
}

// Holds the cleanup signals on the calling thread for its lifetime.
class signals_held {
 public:
  signals_held() {
    const sigset_t held = cleanup_signal_set();
    pthread_sigmask(SIG_BLOCK, &held, &previous_);
  }
  ~signals_held() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  signals_held(const signals_held&) = delete;
  signals_held& operator=(const signals_held&) = delete;

 private:
  sigset_t previous_;
};

bool install() {
  ::signal(SIGXFSZ, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = remove_and_die;
  // While one of them is handled, the others wait on that thread.
  action.sa_mask = cleanup_signal_set();
  for (int signal_number : cleanup_signals) {
    struct sigaction previous {};
    sigaction(signal_number, nullptr, &previous);
    // A signal the parent told us to ignore (nohup) stays ignored.
    if (previous.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
  return true;
}

}  // namespace

void install_cleanup_handlers() {
  // Done once, even when threads race to it.
  static const bool installed = install();
  (void)installed;
}

void cut_on_signal(int descriptor) { file_to_cut.store(descriptor); }

void before_writing_cut_file() {
  if (!ending.load()) return;
  // A signal is ending the process and may have cut the file: nothing more
  // goes into it, and nothing is left to do but wait for that end.
  const signals_held held;
  for (;;) ::pause();
}

registered_file create_registered(const char* name, int (*create)(const char* name)) {
  const size_t length = std::strlen(name);
  if (length >= name_capacity) {
    errno = ENAMETOOLONG;
    return {-1, -1};
  }
  const signals_held held;
  for (int index = 0; index < slot_count; ++index) {
    slot& entry = slots[index];
    int expected = unused;
    if (!entry.state.compare_exchange_strong(expected, creating)) continue;
    if (ending.load()) {
      // The process is being ended by a signal on another thread: nothing
      // may be created behind its handler's back, and nothing is left to do
      // but wait here, the signals held, for that end.
      entry.state.store(unused);
      for (;;) ::pause();
    }
    std::memcpy(entry.name, name, length + 1);
    const int descriptor = create(name);
    const int error = errno;
    entry.state.store(descriptor >= 0 ? live : unused);
    errno = error;
    return {descriptor, descriptor >= 0 ? index : -1};
  }
  errno = EMFILE;
  return {-1, -1};
}

void remove_registered(int slot_index, int (*remove)(const char* name)) {
  const signals_held held;
  slot& entry = slots[slot_index];
  remove(entry.name);
  entry.state.store(unused);
}

}  // namespace kelvane::os
