#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>

// What a task callback is told. The scheduler only ever passes Normal; the
// other values exist for consumers that report queued work as dropped.
enum class State : int32_t {
  Normal = 0,
  Timeout = 1,
  NotQueued = 2,
};

// "Normal", "Timeout", "NotQueued"; any other value as "State(n)".
std::ostream& operator<<(std::ostream& os, State state);

class Task;
using TaskPtr = std::shared_ptr<Task>;
// The task argument is empty when work handed to RunNowOrSchedule runs at once.
using TaskCallback = std::function<void(State, const TaskPtr&)>;

// One scheduled callback. Shared by the scheduler's queue, whoever scheduled
// it (to cancel it) and the running callback.
class Task : public std::enable_shared_from_this<Task> {
 public:
  Task(int64_t dueNs, TaskCallback callback, bool periodic);
  virtual ~Task() = default;

  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // Used by the scheduler's loop only: calls the callback with Normal unless
  // the task has started or was cancelled; true when it was called.
  bool Run();

  // A one-shot task that has started can no longer be cancelled; a periodic
  // one can be at any time, also from its own callback, and is then not
  // queued again. True when the task is now cancelled.
  bool Cancel();
  bool IsCancelled() const;

  // Grows with creation across every scheduler of the process, so that tasks
  // with equal due times run in creation order.
  uint64_t GetId() const { return id_; }
  // Nanoseconds of the scheduler's clock; a periodic task's moves on by one
  // period each time it is queued again.
  int64_t GetDueTime() const { return due_.load(std::memory_order_relaxed); }
  bool IsPeriodic() const { return periodic_; }

 private:
  friend class PriorityScheduler;

  // Flags of the task's small state machine, changed by compare-and-swap so
  // that the loop, Cancel and the periodic re-arm never wait for each other.
  static constexpr uint8_t kStarted = 1;
  static constexpr uint8_t kCancelled = 2;

  // Run with the reference the caller already holds.
  bool RunAs(const TaskPtr& self);
  // Clears started before a periodic task is queued again.
  void Rearm(int64_t dueNs);

  const uint64_t id_;
  std::atomic<int64_t> due_;  // written under the scheduler's mutex
  const TaskCallback callback_;
  const bool periodic_;
  std::atomic<uint8_t> flags_{0};
};
