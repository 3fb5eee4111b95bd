#pragma once
// A scheduler on a virtual clock: nothing runs until the test advances the
// clock, and then every task that has become due runs on the test's thread in
// due order (equal due times: more urgent priority, then creation order).

#include <algorithm>
#include <cstdint>
#include <vector>

#include "framework/IPriorityScheduler.h"

class FakeScheduler : public IPriorityScheduler {
 public:
  struct Entry {
    TaskPtr task;
    TaskCallback callback;
    int priority;
    int64_t dueMs;
    int64_t periodMs;  // 0 for one-shot tasks
    uint64_t order;
  };

  int64_t NowMs() const { return nowMs_; }
  int64_t NowNs() const override { return nowMs_ * 1000000; }

  // Runs every task due up to now + ms, moving the clock to each due time.
  void Advance(int64_t ms) {
    const int64_t target = nowMs_ + ms;
    for (;;) {
      Prune();
      auto next = std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
        if (a.dueMs != b.dueMs) return a.dueMs < b.dueMs;
        if (a.priority != b.priority) return a.priority < b.priority;
        return a.order < b.order;
      });
      if (next == entries_.end() || next->dueMs > target) break;
      Entry entry = *next;
      entries_.erase(next);
      nowMs_ = entry.dueMs;
      ++runs_;
      entry.callback(State::Normal, entry.task);
      if (entry.periodMs > 0 && !entry.task->IsCancelled()) {
        entry.dueMs += entry.periodMs;
        entries_.push_back(entry);
      }
    }
    nowMs_ = target;
  }
  // Runs what is due now (tasks scheduled with no delay).
  void RunDue() { Advance(0); }

  // Queued tasks that are not cancelled, optionally of one priority.
  std::size_t Pending(int priority = -1) {
    Prune();
    return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
      return priority < 0 || e.priority == priority;
    }));
  }
  uint64_t Runs() const { return runs_; }

  bool IsCurrentThread() const override { return true; }
  TaskPtr RunNowOrSchedule(TaskCallback callback) override {
    callback(State::Normal, nullptr);
    return nullptr;
  }
  TaskPtr Schedule(int priority, int64_t delayMs, TaskCallback callback) override {
    return Add(priority, delayMs, 0, std::move(callback));
  }
  TaskPtr ScheduleNow(TaskCallback callback) override { return Schedule(1, 0, std::move(callback)); }
  TaskPtr SchedulePeriodic(int priority, int64_t periodMs, TaskCallback callback) override {
    return Add(priority, periodMs, periodMs, std::move(callback));
  }
  TaskPtr SchedulePeriodicNow(int priority, int64_t periodMs, TaskCallback callback) override {
    return Add(priority, 0, periodMs, std::move(callback));
  }
  std::vector<TaskPtr> FindTasks(const TaskPredicate& predicate) override {
    std::vector<TaskPtr> found;
    for (const Entry& e : entries_) {
      if (predicate(e.task)) found.push_back(e.task);
    }
    return found;
  }
  void Run() override {}
  void Stop() override {}

  const std::vector<Entry>& Entries() {
    Prune();
    return entries_;
  }

 private:
  TaskPtr Add(int priority, int64_t delayMs, int64_t periodMs, TaskCallback callback) {
    // The task is only the handle for cancelling; the fake calls the callback
    // itself so that periodic tasks can run more than once.
    auto task = std::make_shared<Task>((nowMs_ + delayMs) * 1000000, TaskCallback(), periodMs > 0);
    entries_.push_back(Entry{task, std::move(callback), priority, nowMs_ + delayMs, periodMs, nextOrder_++});
    return task;
  }
  void Prune() {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [](const Entry& e) { return e.task->IsCancelled(); }),
                   entries_.end());
  }

  int64_t nowMs_ = 0;
  uint64_t nextOrder_ = 0;
  uint64_t runs_ = 0;
  std::vector<Entry> entries_;
};
