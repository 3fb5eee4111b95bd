#pragma once
// A manual-reset event: once signalled it stays signalled and releases every
// waiter. Windows: CreateEventW. Linux: a mutex and a condition variable.

#include <cstdint>
#include <memory>

namespace platform {

class ManualResetEvent {
 public:
  // A new unnamed event, not signalled; nullptr with *error set (the
  // system's code) when the system could not make one.
  static std::shared_ptr<ManualResetEvent> Create(uint32_t* error);

  ~ManualResetEvent();
  ManualResetEvent(const ManualResetEvent&) = delete;
  ManualResetEvent& operator=(const ManualResetEvent&) = delete;

  void Signal();
  // True when the event is (or becomes) signalled within the time.
  bool Wait(uint32_t timeoutMs);
  bool IsSignalled() { return Wait(0); }

  struct State;

 private:
  explicit ManualResetEvent(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform
