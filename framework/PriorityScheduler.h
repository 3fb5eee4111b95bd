#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "framework/IPriorityScheduler.h"

// The run loop of one service. Each priority keeps its tasks in a min-heap by
// due time, ties broken by creation order; the loop always takes a due task of
// the most urgent priority that has one and otherwise sleeps until the
// earliest due time or the next insertion. Must be held by a shared pointer
// (the loop keeps one to itself while it runs).
class PriorityScheduler : public IPriorityScheduler, public std::enable_shared_from_this<PriorityScheduler> {
 public:
  // Nanoseconds of a steady clock.
  using Clock = std::function<int64_t()>;

  PriorityScheduler();
  // For tests that drive time themselves. The loop still sleeps in real time
  // until the earliest due time, so a test that moves its clock forward wakes
  // the loop by scheduling something.
  explicit PriorityScheduler(Clock clock);
  ~PriorityScheduler() override;

  PriorityScheduler(const PriorityScheduler&) = delete;
  PriorityScheduler& operator=(const PriorityScheduler&) = delete;

  bool IsCurrentThread() const override;
  TaskPtr RunNowOrSchedule(TaskCallback callback) override;
  TaskPtr Schedule(int priority, int64_t delayMs, TaskCallback callback) override;
  TaskPtr ScheduleNow(TaskCallback callback) override;
  TaskPtr SchedulePeriodic(int priority, int64_t periodMs, TaskCallback callback) override;
  TaskPtr SchedulePeriodicNow(int priority, int64_t periodMs, TaskCallback callback) override;
  std::vector<TaskPtr> FindTasks(const TaskPredicate& predicate) override;
  void Run() override;
  void Stop() override;
  int64_t NowNs() const override;

  // Periodic task first due at now + initialDelayMs, then every periodMs
  // after its previous due time.
  virtual TaskPtr SchedulePeriodicAfter(int priority, int64_t initialDelayMs, int64_t periodMs,
                                        TaskCallback callback);

  // The scheduler whose loop the calling thread runs, or empty.
  static std::shared_ptr<PriorityScheduler> GetCurrentScheduler();

  struct Helper;

 private:
  TaskPtr Insert(int priority, int64_t delayMs, TaskCallback callback, bool periodic);
  void Rearm(const TaskPtr& task, int priority, int64_t periodNs);
  void Wake();

  std::unique_ptr<Helper> helper_;
};
