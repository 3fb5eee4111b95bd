#include "framework/PriorityScheduler.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/Log.h"
#include "foundation/ThreadUtil.h"
#include "platform/Platform.h"

namespace {

constexpr int kPriorityCount = 3;  // the loop serves 0, 1 and 2 only
constexpr int64_t kNsPerMs = 1'000'000;
constexpr int64_t kRunNowDelayMs = -3'600'000;  // due one hour ago
// A wait is re-checked at least this often, so a far-away due time never
// turns into a deadline the condition variable's clock cannot represent.
constexpr std::chrono::nanoseconds kLongestWait = std::chrono::hours(1);

thread_local std::shared_ptr<PriorityScheduler> t_currentScheduler;

// Delays and periods come from callers and settings; saturate instead of
// overflowing into a due time in the far past (or future).
int64_t MsToNs(int64_t ms) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  if (ms > kMax / kNsPerMs) return kMax;
  if (ms < kMin / kNsPerMs) return kMin;
  return ms * kNsPerMs;
}

int64_t AddSaturated(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

int64_t SteadyClock() { return static_cast<int64_t>(platform::SteadyNowNs()); }

// A queued task with copies of its sort keys, so that heap operations do
// not chase the task pointers.
struct Entry {
  int64_t due;
  uint64_t id;
  TaskPtr task;
};

// Heap order: the top is the smallest due time, then the smallest id.
struct RunsLater {
  bool operator()(const Entry& a, const Entry& b) const {
    if (a.due != b.due) return a.due > b.due;
    return a.id > b.id;
  }
};

// Empties the slot however the loop ends.
struct CurrentSchedulerSlot {
  explicit CurrentSchedulerSlot(std::shared_ptr<PriorityScheduler> scheduler) {
    t_currentScheduler = std::move(scheduler);
  }
  ~CurrentSchedulerSlot() { t_currentScheduler.reset(); }
};

}  // namespace

struct PriorityScheduler::Helper {
  using Heap = std::vector<Entry>;

  explicit Helper(Clock c) : clock(std::move(c)) {}

  int64_t Now() const { return clock ? clock() : SteadyClock(); }

  Heap& HeapOf(int priority) {
    if (priority >= 0 && priority < kPriorityCount) return urgent[priority];
    // Accepted but never served; kept so that the caller's task lives on.
    return others[priority];
  }

  void Push(int priority, TaskPtr task) {
    Heap& heap = HeapOf(priority);
    const int64_t due = task->GetDueTime();
    const uint64_t id = task->GetId();
    heap.push_back(Entry{due, id, std::move(task)});
    std::push_heap(heap.begin(), heap.end(), RunsLater{});
  }

  static TaskPtr Pop(Heap& heap) {
    std::pop_heap(heap.begin(), heap.end(), RunsLater{});
    TaskPtr task = std::move(heap.back().task);
    heap.pop_back();
    return task;
  }

  struct Pick {
    TaskPtr task;
    bool runNow = false;
  };

  // Called by the loop with the mutex held. A due task of a more urgent
  // priority always wins; a not-yet-due task never holds back a due one of
  // another priority.
  Pick PickNextTask() {
    Pick best;
    int64_t earliest = std::numeric_limits<int64_t>::max();
    for (Heap& heap : urgent) {
      while (!heap.empty() && heap.front().task->IsCancelled()) Pop(heap);
      if (heap.empty()) continue;
      const int64_t due = heap.front().due;
      // The clock only moves forward, so a task due by the last reading is
      // due now; reading the clock costs more than the rest of a pick.
      if (due > lastNow) lastNow = Now();
      if (lastNow >= due) return Pick{Pop(heap), true};
      if (due < earliest) {
        earliest = due;
        best.task = heap.front().task;
      }
    }
    return best;
  }

  // Moves every queued task out; the caller lets them go without the mutex,
  // since a callback's captures may reach back into the scheduler.
  std::vector<Heap> TakeAll() {
    std::vector<Heap> all;
    for (Heap& heap : urgent) all.push_back(std::exchange(heap, Heap{}));
    for (auto& entry : others) all.push_back(std::exchange(entry.second, Heap{}));
    return all;
  }

  const Clock clock;  // empty: the steady counter
  int64_t lastNow = std::numeric_limits<int64_t>::min();  // the loop's last reading
  std::array<Heap, kPriorityCount> urgent;
  std::map<int, Heap> others;
  std::mutex mutex;  // guards the heaps
  std::condition_variable wake;
  std::atomic<bool> running{false};
};

PriorityScheduler::PriorityScheduler() : PriorityScheduler(Clock()) {}

PriorityScheduler::PriorityScheduler(Clock clock) : helper_(std::make_unique<Helper>(std::move(clock))) {}

PriorityScheduler::~PriorityScheduler() {
  std::vector<Helper::Heap> queued;
  {
    std::lock_guard<std::mutex> lock(helper_->mutex);
    queued = helper_->TakeAll();
  }
}

bool PriorityScheduler::IsCurrentThread() const { return t_currentScheduler.get() == this; }

std::shared_ptr<PriorityScheduler> PriorityScheduler::GetCurrentScheduler() { return t_currentScheduler; }

TaskPtr PriorityScheduler::RunNowOrSchedule(TaskCallback callback) {
  if (IsCurrentThread()) {
    callback(State::Normal, TaskPtr());
    return TaskPtr();
  }
  return Schedule(0, kRunNowDelayMs, std::move(callback));
}

TaskPtr PriorityScheduler::Schedule(int priority, int64_t delayMs, TaskCallback callback) {
  return Insert(priority, delayMs, std::move(callback), false);
}

TaskPtr PriorityScheduler::ScheduleNow(TaskCallback callback) { return Schedule(1, 0, std::move(callback)); }

TaskPtr PriorityScheduler::SchedulePeriodic(int priority, int64_t periodMs, TaskCallback callback) {
  return SchedulePeriodicAfter(priority, periodMs, periodMs, std::move(callback));
}

TaskPtr PriorityScheduler::SchedulePeriodicNow(int priority, int64_t periodMs, TaskCallback callback) {
  return SchedulePeriodicAfter(priority, 0, periodMs, std::move(callback));
}

TaskPtr PriorityScheduler::SchedulePeriodicAfter(int priority, int64_t initialDelayMs, int64_t periodMs,
                                                 TaskCallback callback) {
  if (periodMs <= 0) {
    // Re-armed at its own due time, such a task would be due again at once
    // and keep the loop from ever sleeping or serving anything less urgent.
    Log(LogLevel_Error, "PriorityScheduler::SchedulePeriodicAfter - refused a periodic task with period %1%ms",
        periodMs);
    return TaskPtr();
  }
  // The wrapper holds the scheduler weakly: a queued periodic task must not
  // keep its own scheduler alive.
  std::weak_ptr<PriorityScheduler> weakSelf = weak_from_this();
  const int64_t periodNs = MsToNs(periodMs);
  TaskCallback wrapper = [weakSelf, priority, periodNs, callback = std::move(callback)](State state,
                                                                                        const TaskPtr& task) {
    callback(state, task);
    if (state != State::Normal || task->IsCancelled()) return;
    if (std::shared_ptr<PriorityScheduler> self = weakSelf.lock()) self->Rearm(task, priority, periodNs);
  };
  return Insert(priority, initialDelayMs, std::move(wrapper), true);
}

TaskPtr PriorityScheduler::Insert(int priority, int64_t delayMs, TaskCallback callback, bool periodic) {
  // A low-priority producer must not hold up the loop while it owns the lock.
  ScopedThreadPriority raise(platform::kPriorityHighest, platform::kPriorityAboveNormal,
                             ScopedThreadPriority::Mode::RaiseOnly);
  std::lock_guard<std::mutex> lock(helper_->mutex);
  auto task = std::make_shared<Task>(AddSaturated(helper_->Now(), MsToNs(delayMs)), std::move(callback), periodic);
  helper_->Push(priority, task);
  helper_->wake.notify_all();
  return task;
}

void PriorityScheduler::Rearm(const TaskPtr& task, int priority, int64_t periodNs) {
  std::lock_guard<std::mutex> lock(helper_->mutex);
  // From the previous due time, not from now: missed runs are made up.
  task->Rearm(AddSaturated(task->GetDueTime(), periodNs));
  helper_->Push(priority, task);
  helper_->wake.notify_all();
}

std::vector<TaskPtr> PriorityScheduler::FindTasks(const TaskPredicate& predicate) {
  std::vector<TaskPtr> found;
  std::lock_guard<std::mutex> lock(helper_->mutex);
  for (const Helper::Heap& heap : helper_->urgent) {
    for (const Entry& entry : heap) {
      if (predicate(entry.task)) found.push_back(entry.task);
    }
  }
  return found;
}

void PriorityScheduler::Run() {
  if (helper_->running.exchange(true)) return;
  ScopedThreadPriority priority(platform::kPriorityHighest, platform::kPriorityAboveNormal,
                                ScopedThreadPriority::Mode::Change);
  {
    CurrentSchedulerSlot slot(shared_from_this());
    for (;;) {
      std::unique_lock<std::mutex> lock(helper_->mutex);
      if (!helper_->running.load()) break;
      Helper::Pick pick = helper_->PickNextTask();
      if (!pick.task) {
        helper_->wake.wait(lock);
        continue;
      }
      if (pick.runNow) {
        lock.unlock();
        pick.task->RunAs(pick.task);
        continue;
      }
      const int64_t wait = pick.task->GetDueTime() - helper_->Now();
      if (wait > 0) {
        helper_->wake.wait_for(lock, std::min<std::chrono::nanoseconds>(std::chrono::nanoseconds(wait), kLongestWait));
      }
    }
  }
  // Work left when the loop ends is never run; letting it go here rather than
  // at destruction breaks cycles through callbacks that hold their owner.
  std::vector<Helper::Heap> queued;
  {
    std::lock_guard<std::mutex> lock(helper_->mutex);
    queued = helper_->TakeAll();
  }
}

int64_t IPriorityScheduler::NowNs() const { return SteadyClock(); }

int64_t PriorityScheduler::NowNs() const { return helper_->Now(); }

void PriorityScheduler::Stop() {
  std::lock_guard<std::mutex> lock(helper_->mutex);
  helper_->running.store(false);
  helper_->wake.notify_all();
}
