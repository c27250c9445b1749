// Integration helpers for tests that run filters in the host graph (built with
// host/standard_graph.h): waiting for a condition with a time limit, and a watchdog that turns a
// hang into a failure.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/standard_graph.h"
#include "platform/baseclasses.h"

namespace vexa::test {

// Polls condition every millisecond until it holds; false when timeoutMs passes first.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs);

// Ends the test process with a message when the guarded scope is still running after the
// limit, so that a deadlock fails at once instead of hanging the suite.
class Watchdog {
 public:
  Watchdog(std::string what, std::chrono::milliseconds limit);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex doneLock;
  std::condition_variable done;
  bool finished = false;
  std::thread thread;
};

// Generous limits for waits in tests: long enough for a loaded machine under a sanitizer.
constexpr DWORD kWaitMs = 20000;
constexpr std::chrono::milliseconds kWatchdogLimit{60000};

}  // namespace vexa::test
