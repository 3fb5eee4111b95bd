#pragma once
// A scheduler for tests that run no loop: work handed to RunNowOrSchedule
// runs at once, and scheduled tasks are kept for the test to fire.

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/IPriorityScheduler.h"

class RecordingScheduler : public IPriorityScheduler {
 public:
  struct Entry {
    int priority;
    int64_t delayMs;
    bool periodic;
    TaskCallback callback;
    TaskPtr task;
  };

  bool IsCurrentThread() const override { return true; }
  TaskPtr RunNowOrSchedule(TaskCallback callback) override {
    callback(State::Normal, nullptr);
    return nullptr;
  }
  TaskPtr Schedule(int priority, int64_t delayMs, TaskCallback callback) override {
    return Add(priority, delayMs, false, std::move(callback));
  }
  TaskPtr ScheduleNow(TaskCallback callback) override { return Add(1, 0, false, std::move(callback)); }
  TaskPtr SchedulePeriodic(int priority, int64_t periodMs, TaskCallback callback) override {
    return Add(priority, periodMs, true, std::move(callback));
  }
  TaskPtr SchedulePeriodicNow(int priority, int64_t periodMs, TaskCallback callback) override {
    return Add(priority, periodMs, true, std::move(callback));
  }
  std::vector<TaskPtr> FindTasks(const TaskPredicate&) override { return {}; }
  void Run() override {}
  void Stop() override {}

  std::vector<Entry> entries;

  // Fires every kept one-shot task with the given delay that is not cancelled.
  int FireDelay(int64_t delayMs, State state = State::Normal) {
    int fired = 0;
    const std::vector<Entry> copy = entries;
    for (const Entry& e : copy) {
      if (e.periodic || e.delayMs != delayMs || e.task->IsCancelled()) continue;
      e.callback(state, e.task);
      e.task->Cancel();
      ++fired;
    }
    return fired;
  }

 private:
  TaskPtr Add(int priority, int64_t delayMs, bool periodic, TaskCallback callback) {
    auto task = std::make_shared<Task>(0, callback, periodic);
    entries.push_back({priority, delayMs, periodic, std::move(callback), task});
    return task;
  }
};
