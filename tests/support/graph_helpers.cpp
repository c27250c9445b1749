/*
 * Puts time limits on tests: WaitUntil polls on the calling thread, while Watchdog waits on its
 * own thread until its destructor reports the end of the scope.
 */
#include "graph_helpers.h"

#include <cstdio>
#include <cstdlib>

namespace vexa::test {

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Tested before the deadline, so condition runs at least once even with a timeout of 0.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Watchdog::Watchdog(std::string what, std::chrono::milliseconds limit)
    : thread([this, what = std::move(what), limit] {
        std::unique_lock<std::mutex> lock(doneLock);
        if (!done.wait_for(lock, limit, [this] { return finished; })) {
          std::fprintf(stderr, "watchdog: %s did not finish within %lld ms; giving up\n", what.c_str(),
                       static_cast<long long>(limit.count()));
          std::fflush(stderr);
          // Skips destructors and exit handlers, which could block on the very threads that hang.
          std::_Exit(EXIT_FAILURE);
        }
      }) {}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> lock(doneLock);
    // Set under the lock so that the thread cannot miss it between testing finished and going to
    // sleep.
    finished = true;
  }
  done.notify_all();
  thread.join();
}

}  // namespace vexa::test
