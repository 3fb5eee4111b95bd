#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "framework/Task.h"

// A service's one queue between threads: message handling, timers, pings and
// media work are handed to it from any thread and run one at a time on the
// thread that runs its loop. Priorities 0 (most urgent), 1 and 2; delays and
// periods in milliseconds.
class IPriorityScheduler {
 public:
  using TaskPredicate = std::function<bool(const TaskPtr&)>;

  virtual ~IPriorityScheduler() = default;

  // True on the thread that is running this scheduler's loop.
  virtual bool IsCurrentThread() const = 0;
  // On the loop's thread the callback runs before this returns (with an empty
  // task, and an empty task is returned); elsewhere it is queued at priority 0
  // due one hour ago, ahead of all other queued work.
  virtual TaskPtr RunNowOrSchedule(TaskCallback callback) = 0;
  virtual TaskPtr Schedule(int priority, int64_t delayMs, TaskCallback callback) = 0;
  // Priority 1, delay 0.
  virtual TaskPtr ScheduleNow(TaskCallback callback) = 0;
  // First run one period from now, then every period (fixed rate: runs missed
  // while the loop was busy are made up back to back). A period of 0 or less
  // is refused with an empty task.
  virtual TaskPtr SchedulePeriodic(int priority, int64_t periodMs, TaskCallback callback) = 0;
  // As SchedulePeriodic, first run as soon as the loop gets to it.
  virtual TaskPtr SchedulePeriodicNow(int priority, int64_t periodMs, TaskCallback callback) = 0;
  // The queued tasks of priorities 0 to 2 that the predicate accepts, cancelled
  // ones included. The predicate runs under the scheduler's lock and must not
  // call the scheduler.
  virtual std::vector<TaskPtr> FindTasks(const TaskPredicate& predicate) = 0;
  // Runs the loop on the calling thread until Stop; returns at once when the
  // loop already runs elsewhere.
  virtual void Run() = 0;
  virtual void Stop() = 0;
  // The clock that due times are measured on, in nanoseconds. Work that
  // pushes a deadline back often (a hang timer moved by every packet) reads
  // it instead of cancelling and queueing a task each time.
  virtual int64_t NowNs() const;
};
