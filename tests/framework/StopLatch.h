#pragma once
// What a fake service's Wait and Stop share: Wait blocks until Stop has
// released it, from any thread, before or after Wait began.

#include <condition_variable>
#include <mutex>

class StopLatch {
 public:
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    released_.wait(lock, [this] { return stop_; });
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    released_.notify_all();
  }
  bool Released() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool stop_ = false;
};
