#include "framework/PriorityScheduler.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <string>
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

// A task that lets an exception out must not end the loop (and with it the
// whole service): the failure is logged and the loop goes on.
void LogTaskFailure(const char* what) {
  Log(LogLevel_Error, "PriorityScheduler::Run - a task on thread \"%1%\" failed:  %2%", GetThreadName(),
      std::string(what));
}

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


// The tasks of one priority. Tasks that were already due when queued, in
// (due time, id) order, wait in a first-in first-out line, which costs no
// heap operation: the common case of work handed over to run at once. Every
// other task (timers, and a due task that would break the line's order)
// waits in the heap. The next task is the earlier of the two fronts.
struct Queue {
  std::vector<Entry> heap;
  std::vector<Entry> line;
  std::size_t lineHead = 0;  // line[lineHead..] are queued

  bool LineEmpty() const { return lineHead == line.size(); }

  void Add(Entry entry, bool due) {
    if (due && (LineEmpty() || !RunsLater{}(line.back(), entry))) {
      line.push_back(std::move(entry));
      return;
    }
    heap.push_back(std::move(entry));
    std::push_heap(heap.begin(), heap.end(), RunsLater{});
  }

  // The front entry, after dropping cancelled tasks there; nullptr when
  // empty. fromLine tells where it is.
  const Entry* Front(bool& fromLine) {
    while (!heap.empty() && heap.front().task->IsCancelled()) PopHeap();
    while (!LineEmpty() && line[lineHead].task->IsCancelled()) PopLine();
    if (LineEmpty()) {
      fromLine = false;
      return heap.empty() ? nullptr : &heap.front();
    }
    fromLine = heap.empty() || RunsLater{}(heap.front(), line[lineHead]);
    return fromLine ? &line[lineHead] : &heap.front();
  }

  TaskPtr Pop(bool fromLine) { return fromLine ? PopLine() : PopHeap(); }

  TaskPtr PopHeap() {
    std::pop_heap(heap.begin(), heap.end(), RunsLater{});
    TaskPtr task = std::move(heap.back().task);
    heap.pop_back();
    return task;
  }

  TaskPtr PopLine() {
    TaskPtr task = std::move(line[lineHead].task);
    if (++lineHead == line.size()) {
      line.clear();  // keeps its storage
      lineHead = 0;
    } else if (lineHead >= kCompactLineAt && lineHead * 2 >= line.size()) {
      line.erase(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(lineHead));
      lineHead = 0;
    }
    return task;
  }

  template <class F>
  void ForEach(F&& f) const {
    for (const Entry& entry : heap) f(entry);
    for (std::size_t i = lineHead; i < line.size(); ++i) f(line[i]);
  }

  static constexpr std::size_t kCompactLineAt = 1024;
};

}  // namespace

struct PriorityScheduler::Helper {
  explicit Helper(Clock c) : clock(std::move(c)) {}

  int64_t Now() const { return clock ? clock() : SteadyClock(); }

  Queue& QueueOf(int priority) {
    if (priority >= 0 && priority < kPriorityCount) return urgent[priority];
    // Accepted but never served; kept so that the caller's task lives on.
    return others[priority];
  }

  // dueByNow: the due time was a reading of the clock (or earlier), so the
  // clock has got there, which also spares the picker a reading of its own.
  void Push(int priority, Entry entry, bool dueByNow) {
    if (dueByNow && entry.due > lastNow) lastNow = entry.due;
    const bool due = entry.due <= lastNow;
    QueueOf(priority).Add(std::move(entry), due);
  }

  void Push(int priority, TaskPtr task, bool dueByNow) {
    const int64_t due = task->GetDueTime();
    const uint64_t id = task->GetId();
    Push(priority, Entry{due, id, std::move(task)}, dueByNow);
  }

  struct Pick {
    TaskPtr task;
    bool runNow = false;
  };

  // Called by the loop with the mutex held. A due task of a more urgent
  // priority always wins; a not-yet-due task never holds back a due one of
  // another priority.
  Pick PickNextTask() {
    TakeIntake();
    Pick best;
    int64_t earliest = std::numeric_limits<int64_t>::max();
    for (Queue& queue : urgent) {
      bool fromLine = false;
      const Entry* front = queue.Front(fromLine);
      if (front == nullptr) continue;
      const int64_t due = front->due;
      // The clock only moves forward, so a task due by the last reading is
      // due now; reading the clock costs more than the rest of a pick.
      if (due > lastNow) lastNow = Now();
      if (lastNow >= due) return Pick{queue.Pop(fromLine), true};
      if (due < earliest) {
        earliest = due;
        best.task = front->task;
      }
    }
    return best;
  }

  // Moves every queued task out; the caller lets them go without the mutex,
  // since a callback's captures may reach back into the scheduler.
  std::vector<Queue> TakeAll() {
    TakeIntake();
    std::vector<Queue> all;
    for (Queue& queue : urgent) all.push_back(std::exchange(queue, Queue{}));
    for (auto& entry : others) all.push_back(std::exchange(entry.second, Queue{}));
    return all;
  }

  // Any thread: hands a task over to the loop without taking the heaps'
  // mutex. True when the loop sleeps and must be woken; only the first
  // hand-over after the loop fell asleep is told so.
  // dueByNow: the task was due when it was made (no positive delay).
  bool HandOver(int priority, TaskPtr task, bool dueByNow) {
    const int64_t due = task->GetDueTime();
    const uint64_t id = task->GetId();
    std::lock_guard<std::mutex> lock(intakeMutex);
    intake.push_back(Handed{priority, dueByNow, Entry{due, id, std::move(task)}});
    intakeUsed.store(true, std::memory_order_relaxed);
    return std::exchange(sleeping, false);
  }

  // With the mutex held: moves every handed-over task into its heap. The
  // intake swaps storage with the loop's spare, so that neither side
  // allocates once both have grown.
  void TakeIntake() {
    // Looked at without the lock: a hand-over that is missed here is taken
    // at the next turn, and the loop never sleeps without looking under it.
    if (!intakeUsed.load(std::memory_order_relaxed)) return;
    {
      std::lock_guard<std::mutex> lock(intakeMutex);
      intake.swap(taken);
      intakeUsed.store(false, std::memory_order_relaxed);
    }
    for (Handed& handed : taken) Push(handed.priority, std::move(handed.entry), handed.dueByNow);
    taken.clear();
  }

  // The loop's wait, with the mutex held: until woken, or until waitNs have
  // passed (waitNs < 0: no limit). A hand-over made after the intake was
  // found empty sees sleeping set, and its wake-up takes the mutex, which
  // the loop gives up only inside the wait.
  void Sleep(std::unique_lock<std::mutex>& lock, int64_t waitNs) {
    {
      std::lock_guard<std::mutex> intakeLock(intakeMutex);
      if (!intake.empty()) return;
      sleeping = true;
    }
    if (waitNs < 0) {
      wake.wait(lock);
    } else {
      wake.wait_for(lock, std::min<std::chrono::nanoseconds>(std::chrono::nanoseconds(waitNs), kLongestWait));
    }
    std::lock_guard<std::mutex> intakeLock(intakeMutex);
    sleeping = false;
  }

  const Clock clock;  // empty: the steady counter
  int64_t lastNow = std::numeric_limits<int64_t>::min();  // the loop's last reading
  std::array<Queue, kPriorityCount> urgent;
  std::map<int, Queue> others;
  std::mutex mutex;  // guards the heaps and taken
  std::condition_variable wake;
  struct Handed {
    int priority;
    bool dueByNow;
    Entry entry;
  };
  std::vector<Handed> taken;  // the loop's spare intake storage
  // Tasks handed over by other threads and not yet in a heap, and whether
  // the loop sleeps; guarded by intakeMutex, which is only ever held for a
  // moment (taken after mutex when both are held).
  std::mutex intakeMutex;
  std::vector<Handed> intake;
  std::atomic<bool> intakeUsed{false};  // intake is not empty
  bool sleeping = false;
  std::atomic<bool> running{false};
};

PriorityScheduler::PriorityScheduler() : PriorityScheduler(Clock()) {}

PriorityScheduler::PriorityScheduler(Clock clock) : helper_(std::make_unique<Helper>(std::move(clock))) {}

PriorityScheduler::~PriorityScheduler() {
  std::vector<Queue> queued;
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
    // Re-armed also when the callback fails: one bad run must not end a
    // periodic duty such as the ping check.
    struct RearmAfterRun {
      const std::weak_ptr<PriorityScheduler>& weakSelf;
      State state;
      const TaskPtr& task;
      int priority;
      int64_t periodNs;
      ~RearmAfterRun() {
        if (state != State::Normal || task->IsCancelled()) return;
        if (std::shared_ptr<PriorityScheduler> self = weakSelf.lock()) self->Rearm(task, priority, periodNs);
      }
    } rearm{weakSelf, state, task, priority, periodNs};
    callback(state, task);
  };
  return Insert(priority, initialDelayMs, std::move(wrapper), true);
}

TaskPtr PriorityScheduler::Insert(int priority, int64_t delayMs, TaskCallback callback, bool periodic) {
  auto task = std::make_shared<Task>(AddSaturated(helper_->Now(), MsToNs(delayMs)), std::move(callback), periodic);
  if (IsCurrentThread()) {
    // The loop's own thread finds the heaps free.
    std::lock_guard<std::mutex> lock(helper_->mutex);
    helper_->Push(priority, task, delayMs <= 0);
    return task;
  }
  // Other threads only append to the intake, so that neither they nor the
  // loop wait long for each other; the loop is woken only when it sleeps.
  if (helper_->HandOver(priority, task, delayMs <= 0)) Wake();
  return task;
}

void PriorityScheduler::Wake() {
  // A low-priority producer must not hold up the loop while it owns the lock.
  ScopedThreadPriority raise(platform::kPriorityHighest, platform::kPriorityAboveNormal,
                             ScopedThreadPriority::Mode::RaiseOnly);
  {
    // Free only once the loop is inside its wait (or has not begun it).
    std::lock_guard<std::mutex> lock(helper_->mutex);
  }
  helper_->wake.notify_one();
}

void PriorityScheduler::Rearm(const TaskPtr& task, int priority, int64_t periodNs) {
  // From the previous due time, not from now: missed runs are made up.
  task->Rearm(AddSaturated(task->GetDueTime(), periodNs));
  if (IsCurrentThread()) {
    std::lock_guard<std::mutex> lock(helper_->mutex);
    helper_->Push(priority, task, false);
  } else if (helper_->HandOver(priority, task, false)) {
    Wake();
  }
}

std::vector<TaskPtr> PriorityScheduler::FindTasks(const TaskPredicate& predicate) {
  std::vector<TaskPtr> found;
  std::lock_guard<std::mutex> lock(helper_->mutex);
  helper_->TakeIntake();
  for (const Queue& queue : helper_->urgent) {
    queue.ForEach([&](const Entry& entry) {
      if (predicate(entry.task)) found.push_back(entry.task);
    });
  }
  return found;
}

void PriorityScheduler::Run() {
  if (helper_->running.exchange(true)) return;
  ScopedThreadPriority priority(platform::kPriorityHighest, platform::kPriorityAboveNormal,
                                ScopedThreadPriority::Mode::Change);
  {
    CurrentSchedulerSlot slot(shared_from_this());
    std::unique_lock<std::mutex> lock(helper_->mutex, std::defer_lock);
    for (;;) {
      lock.lock();
      if (!helper_->running.load()) break;
      Helper::Pick pick = helper_->PickNextTask();
      if (pick.runNow) {
        lock.unlock();
        try {
          pick.task->RunAs(pick.task);
        } catch (const std::exception& e) {
          LogTaskFailure(e.what());
        } catch (...) {
          LogTaskFailure("unknown exception");
        }
        continue;
      }
      const int64_t waitNs = pick.task ? pick.task->GetDueTime() - helper_->Now() : -1;
      if (pick.task && waitNs <= 0) {
        lock.unlock();  // became due since it was picked
        continue;
      }
      helper_->Sleep(lock, waitNs);
      lock.unlock();
    }
    lock.unlock();
  }
  // Work left when the loop ends is never run; letting it go here rather than
  // at destruction breaks cycles through callbacks that hold their owner.
  std::vector<Queue> queued;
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
