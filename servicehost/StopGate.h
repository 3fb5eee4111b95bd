#pragma once
// Who ends what a launch brings up when the stop may come at any moment of
// it: the launch hands its result to the gate, the stop closes the gate and
// takes what was handed over. One lock orders the two, so whatever is
// launched is ended exactly once: by the stop when it came first to the
// gate, by the launch itself when the gate was already closed.

#include <memory>
#include <mutex>

template <class T>
class StopGate {
 public:
  // Hands over a launched object. False once the gate is closed: the stop
  // has passed and will not end it, so the caller ends it itself.
  bool Admit(std::shared_ptr<T> launched) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    admitted_ = std::move(launched);
    return true;
  }

  // Closes the gate for good and returns what was admitted and not taken
  // before, for the caller to end; nothing on later calls.
  std::shared_ptr<T> Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    return std::move(admitted_);
  }

  bool IsClosed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }

 private:
  std::mutex mutex_;
  bool closed_ = false;
  std::shared_ptr<T> admitted_;
};
