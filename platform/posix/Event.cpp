/*
 * A flag under a mutex and condition variable: Signal sets it and wakes every waiter, and Wait
 * blocks up to timeoutMs until it is set, returning whether it was.
 */
#include "platform/Event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

struct ManualResetEvent::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool signalled = false;
};

std::shared_ptr<ManualResetEvent> ManualResetEvent::Create(uint32_t* error) {
  if (error != nullptr) *error = 0;
  return std::shared_ptr<ManualResetEvent>(new ManualResetEvent(std::make_unique<State>()));
}

ManualResetEvent::ManualResetEvent(std::unique_ptr<State> state) : state_(std::move(state)) {}

ManualResetEvent::~ManualResetEvent() = default;

void ManualResetEvent::Signal() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->signalled = true;
  state_->changed.notify_all();
}

bool ManualResetEvent::Wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  // The predicate is rechecked after each wakeup, so spurious wakeups do not end the wait early.
  return state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return state_->signalled; });
}

}  // namespace platform
