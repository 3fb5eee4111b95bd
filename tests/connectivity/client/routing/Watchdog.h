#pragma once
// Runs a test's body on a thread of its own and fails the test when the body
// has not returned in time. Threads stuck in a deadlock cannot be joined, so
// the process ends there with the failure written out.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace zyl_test {

inline void WithinWatchdog(std::chrono::seconds limit, const char* what, std::function<void()> body) {
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  auto state = std::make_shared<Done>();
  std::thread runner([state, body = std::move(body)] {
    body();
    std::lock_guard<std::mutex> lock(state->mutex);
    state->done = true;
    state->changed.notify_all();
  });
  std::unique_lock<std::mutex> lock(state->mutex);
  if (!state->changed.wait_for(lock, limit, [&] { return state->done; })) {
    std::fprintf(stderr, "watchdog: %s did not return within %lld s: deadlock\n", what,
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    ADD_FAILURE() << what << " did not return within " << limit.count() << " s";
    std::_Exit(1);
  }
  lock.unlock();
  runner.join();
}

}  // namespace zyl_test
