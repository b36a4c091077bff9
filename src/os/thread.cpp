#include "os/thread.h"

#include <new>
#include <utility>

#include "os/system_calls.h"

namespace kelvane::os {
namespace {

// The tool's threads merge, convert and sort with little on their stacks, so
// a small stack lets a capped address space (ulimit -v) hold more of them
// than the 8 MiB default would. The sanitizers' instrumented frames need the
// default.
#if defined(KELVANE_SANITIZED) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t stack_bytes = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr size_t stack_bytes = 0;
#else
constexpr size_t stack_bytes = size_t{1} << 20;
#endif
#else
constexpr size_t stack_bytes = size_t{1} << 20;
#endif

void* run_body(void* argument) {
  const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  (*body)();
  return nullptr;
}

}  // namespace

std::optional<thread> thread::start(std::function<void()> body) {
  std::function<void()>* owned = nullptr;
  try {
    owned = new std::function<void()>(std::move(body));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  pthread_attr_t attributes;
  const pthread_attr_t* chosen = nullptr;
  if (stack_bytes != 0 && ::pthread_attr_init(&attributes) == 0) {
    if (::pthread_attr_setstacksize(&attributes, stack_bytes) == 0) chosen = &attributes;
  }
  pthread_t handle{};
  const int error = calls().create_thread(&handle, chosen, run_body, owned);
  if (chosen != nullptr) ::pthread_attr_destroy(&attributes);
  if (error != 0) {
    delete owned;
    return std::nullopt;
  }
  return thread(handle);
}

thread::thread(thread&& other) noexcept
    : handle_(other.handle_), joinable_(std::exchange(other.joinable_, false)) {}

thread& thread::operator=(thread&& other) noexcept {
  if (this != &other) {
    join();
    handle_ = other.handle_;
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

thread::~thread() { join(); }

void thread::join() {
  if (!std::exchange(joinable_, false)) return;
  ::pthread_join(handle_, nullptr);
}

}  // namespace kelvane::os
