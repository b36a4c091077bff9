/*
 * Routes console text from several threads to a stdio stream or a capturing string, with an
 * optional stage that holds text back or drops it. One shared state carries the mutex, the
 * destination and the hold mode. The public calls take that mutex themselves and it is not
 * recursive, so none may be called with it locked. Formatted text and the banner pass through
 * console_write, which alone decides whether to write, hold or drop.
 */
#include "os/console.h"

#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace kelvane::os {
namespace {

enum class holding { none, held, discarded };

constexpr size_t most_held_bytes = size_t{1} << 20;

// One lock for the sink and the stream, so that a message from any thread is
// written whole, and a capture begins or ends between messages.
struct console_state {
  std::mutex lock;
  std::condition_variable released;
  std::string* capture_sink = nullptr;
  holding hold = holding::none;
  std::string held_text;
  bool flush_held = false;  // a flush was asked for while text was held
  FILE* stream = stdout;
};

// Under the lock.
void write_through(console_state& state, std::string_view text) {
  if (state.capture_sink != nullptr) {
    state.capture_sink->append(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), state.stream);
}

console_state& console() {
  static console_state state;  // made on first use, whichever thread that is
  return state;
}

}  // namespace

void console_to_standard_error(bool to_error) {
  const std::lock_guard held(console().lock);
  console().stream = to_error ? stderr : stdout;
}

void capture_console(std::string* sink) {
  const std::lock_guard held(console().lock);
  console().capture_sink = sink;
}

void console_write(std::string_view text) {
  console_state& state = console();
  std::unique_lock held(state.lock);
  // Waiting gives up the lock, so another thread can release or discard, and the switch then reads
  // the mode afresh. The size is tested before appending, so one text may pass the limit: with
  // 1048575 bytes held, 100 more are accepted and the next writer waits. The thread due to release
  // must not itself wait here.
  state.released.wait(held, [&] {
    return state.hold != holding::held || state.held_text.size() < most_held_bytes;
  });
  switch (state.hold) {
    case holding::none:
      write_through(state, text);
      return;
    case holding::held:
      state.held_text.append(text);
      return;
    case holding::discarded:
      return;
  }
}

void hold_console() {
  console_state& state = console();
  const std::lock_guard held(state.lock);
  state.hold = holding::held;
}

void release_console() {
  console_state& state = console();
  {
    const std::lock_guard held(state.lock);
    // The held text goes out before the mode changes, under one lock, so a writer that was waiting
    // can only follow it. After a discard there is nothing to send.
    if (state.hold == holding::held) write_through(state, state.held_text);
    if (state.flush_held && state.capture_sink == nullptr) std::fflush(state.stream);
    state.hold = holding::none;
    state.held_text.clear();
    state.flush_held = false;
  }
  state.released.notify_all();
}

void discard_console() {
  console_state& state = console();
  {
    const std::lock_guard held(state.lock);
    state.hold = holding::discarded;
    state.held_text.clear();
    state.flush_held = false;
  }
  state.released.notify_all();
}

void console_print(const char* format, ...) {
  // Most messages fit the stack buffer; one that names a long path is
  // formatted again into a string of its full length rather than cut.
  char text[256];
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  // The first vsnprintf uses up its argument list, so a second pass needs a copy taken beforehand.
  va_copy(again, arguments);
  const int length = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (length < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(length) < sizeof text) {
    va_end(again);
    console_write(std::string_view(text, static_cast<size_t>(length)));
    return;
  }
  // vsnprintf also writes a terminator: a length of 300 needs 301 bytes, and pop_back then leaves
  // 300.
  std::string long_text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(long_text.data(), long_text.size(), format, again);
  va_end(again);
  long_text.pop_back();
  console_write(long_text);
}

void console_banner(const char* first_line, int64_t block_size, int64_t file_size) {
  console_write(first_line);
  console_print("\nMemory block size is %lldMB, file size is %lldMB\n",
                static_cast<long long>(block_size / 1048576),
                static_cast<long long>(file_size / 1048576));
}

void console_flush() {
  console_state& state = console();
  const std::lock_guard held(state.lock);
  if (state.hold != holding::none) {
    state.flush_held = state.hold == holding::held;
    return;
  }
  if (state.capture_sink == nullptr) std::fflush(state.stream);
}

int console_finish() {
  console_state& state = console();
  const std::lock_guard held(state.lock);
  if (state.capture_sink != nullptr) return 0;
  // Cleared so that an old errno is not reported. The stream's error flag outlives a failed write,
  // so a flush that succeeds now can still end in EIO.
  errno = 0;
  const bool flushed = std::fflush(state.stream) == 0;
  if (flushed && !std::ferror(state.stream)) return 0;
  return errno != 0 ? errno : EIO;
}

}  // namespace kelvane::os
