#include "framework/PriorityScheduler.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Log.h"
#include "foundation/ThreadUtil.h"
#include "platform/Platform.h"

// Recycled task storage stays poisoned while it is free, so that the address
// sanitizer still reports a task used after it was let go.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ORX_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define ORX_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define ORX_POISON(address, size) ((void)(address), (void)(size))
#define ORX_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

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

// Storage for tasks, recycled. A task is mostly made on a receive thread and
// let go on the loop's; the C library's allocator serves that traffic with a
// lock on the maker's arena and gives memory back to the system and takes it
// again (page faults cost tens of microseconds on virtual machines). Freed
// blocks gather in a per-thread cache; every full bundle of them goes to a
// depot shared by all threads, where a thread whose cache is empty picks one
// up. Blocks of one size only: the tasks this scheduler makes.
template <std::size_t kSize, std::size_t kAlign>
class BlockPool {
 public:
  static void* Allocate() {
    Cache& cache = t_cache;
    if (cache.head == nullptr && !cache.exiting) Refill(cache);
    Block* block = cache.head;
    if (block == nullptr) return ::operator new(kSize, std::align_val_t(kAlign));
    cache.head = block->next;
    --cache.count;
    // The next block was most likely let go on another processor: fetch it
    // for writing now, so that making the next task does not wait for it.
    for (std::size_t offset = 0; cache.head != nullptr && offset < kSize; offset += kCacheLine) {
      __builtin_prefetch(reinterpret_cast<const char*>(cache.head) + offset, 1);
    }
    ORX_UNPOISON(block, kSize);
    return block;
  }

  static void Free(void* memory) {
    Cache& cache = t_cache;
    if (cache.exiting) {
      ::operator delete(memory, std::align_val_t(kAlign));
      return;
    }
    if (!cache.exitHooked) HookThreadExit(cache);
    if (cache.count == kBundle) {
      if (cache.spare != nullptr) GiveToDepot(cache.spare);
      cache.spare = cache.head;
      cache.head = nullptr;
      cache.count = 0;
    }
    Block* block = static_cast<Block*>(memory);
    block->next = cache.head;
    // The link stays readable: the leak checker follows it.
    ORX_POISON(reinterpret_cast<char*>(block) + sizeof(Block), kSize - sizeof(Block));
    cache.head = block;
    ++cache.count;
  }

 private:
  struct Block {
    Block* next;
  };
  static_assert(kSize >= sizeof(Block) && kAlign >= alignof(Block));
  static constexpr std::size_t kBundle = 64;
  static constexpr std::size_t kCacheLine = 64;
  // Beyond this the depot lets blocks go: a burst must not pin its memory.
  static constexpr std::size_t kDepotBundles = 64;

  // Trivially destructible, so that it stays usable while other per-thread
  // objects are destroyed at thread exit (they may let tasks go).
  struct Cache {
    Block* head;          // blocks ready to hand out
    std::size_t count;    // blocks in head's list, at most kBundle
    Block* spare;         // a full bundle, or nullptr
    bool exitHooked;      // ExitHook is armed for this thread
    bool exiting;         // the thread ends: plain allocation from now on
  };

  struct Depot {
    std::mutex mutex;
    std::vector<Block*> bundles;  // each a list of kBundle blocks
  };

  // Gives the thread's blocks away when the thread ends.
  struct ExitHook {
    ~ExitHook() {
      Cache& cache = t_cache;
      cache.exiting = true;
      if (cache.spare != nullptr) GiveToDepot(cache.spare);
      cache.spare = nullptr;
      if (cache.count == kBundle) {
        GiveToDepot(cache.head);
      } else {
        FreeList(cache.head);
      }
      cache.head = nullptr;
      cache.count = 0;
    }
  };

  static Depot& TheDepot() {
    // Never destroyed: threads may let tasks go during the process's exit.
    static Depot* depot = new Depot;
    return *depot;
  }

  static void HookThreadExit(Cache& cache) {
    static thread_local ExitHook hook;
    (void)&hook;
    cache.exitHooked = true;
  }

  static void Refill(Cache& cache) {
    if (cache.spare != nullptr) {
      cache.head = std::exchange(cache.spare, nullptr);
      cache.count = kBundle;
      return;
    }
    Depot& depot = TheDepot();
    std::lock_guard<std::mutex> lock(depot.mutex);
    if (depot.bundles.empty()) return;
    if (!cache.exitHooked) HookThreadExit(cache);
    cache.head = depot.bundles.back();
    cache.count = kBundle;
    depot.bundles.pop_back();
  }

  static void GiveToDepot(Block* bundle) {
    Depot& depot = TheDepot();
    {
      std::lock_guard<std::mutex> lock(depot.mutex);
      if (depot.bundles.size() < kDepotBundles) {
        depot.bundles.push_back(bundle);
        return;
      }
    }
    FreeList(bundle);
  }

  static void FreeList(Block* block) {
    while (block != nullptr) {
      ORX_UNPOISON(block, kSize);
      Block* next = block->next;
      ::operator delete(block, std::align_val_t(kAlign));
      block = next;
    }
  }

  static thread_local Cache t_cache;
};

template <std::size_t kSize, std::size_t kAlign>
thread_local typename BlockPool<kSize, kAlign>::Cache BlockPool<kSize, kAlign>::t_cache{};

// Allocates single objects from a BlockPool, anything else plainly.
template <class T>
struct PooledAllocator {
  using value_type = T;
  PooledAllocator() = default;
  template <class U>
  explicit PooledAllocator(const PooledAllocator<U>&) {}

  T* allocate(std::size_t n) {
    if (n == 1) return static_cast<T*>(BlockPool<sizeof(T), alignof(T)>::Allocate());
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) {
    if (n == 1) {
      BlockPool<sizeof(T), alignof(T)>::Free(p);
    } else {
      std::allocator<T>().deallocate(p, n);
    }
  }
  template <class U>
  bool operator==(const PooledAllocator<U>&) const {
    return true;
  }
};

// A task as this scheduler makes it: with the link and the reference that
// hand it over from another thread without a lock.
class QueuedTask final : public Task {
 public:
  using Task::Task;

  QueuedTask* next = nullptr;  // in the intake
  TaskPtr held;                // the intake's reference while in it
  int priority = 0;
  bool dueByNow = false;
};

// Tasks handed over by other threads, as a stack that the loop takes whole:
// a push is one compare-and-swap, and since the loop never takes a single
// node the stack knows no ABA problem. Only one thread takes at a time (the
// taker holds the scheduler's mutex).
class Intake {
 public:
  // Sequentially consistent, so that a pusher that then finds the loop
  // awake knows the loop will see the task before it sleeps.
  void Push(QueuedTask* task) {
    task->next = head_.load(std::memory_order_relaxed);
    while (!head_.compare_exchange_weak(task->next, task, std::memory_order_seq_cst, std::memory_order_relaxed)) {
    }
  }

  bool Empty() const { return head_.load(std::memory_order_seq_cst) == nullptr; }
  bool LooksEmpty() const { return head_.load(std::memory_order_relaxed) == nullptr; }

  // Everything pushed so far, oldest first.
  QueuedTask* TakeAll() {
    QueuedTask* newestFirst = head_.exchange(nullptr, std::memory_order_acquire);
    QueuedTask* oldestFirst = nullptr;
    while (newestFirst != nullptr) {
      QueuedTask* next = newestFirst->next;
      newestFirst->next = oldestFirst;
      oldestFirst = newestFirst;
      newestFirst = next;
    }
    return oldestFirst;
  }

 private:
  std::atomic<QueuedTask*> head_{nullptr};
};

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

  // Any thread: hands a task over to the loop without taking a lock. True
  // when the loop sleeps and must be woken; only the first hand-over after
  // the loop fell asleep is told so.
  // dueByNow: the task was due when it was made (no positive delay).
  bool HandOver(int priority, const std::shared_ptr<QueuedTask>& task, bool dueByNow) {
    task->priority = priority;
    task->dueByNow = dueByNow;
    task->held = task;
    intake.Push(task.get());
    // After the push (both sequentially consistent): either the loop's look
    // at the intake before it sleeps finds the task, or this sees it asleep.
    return sleeping.load(std::memory_order_seq_cst) && sleeping.exchange(false, std::memory_order_seq_cst);
  }

  // With the mutex held: moves every handed-over task into its queue.
  void TakeIntake() {
    // A hand-over that is missed here is taken at the next turn, and the loop
    // never sleeps without looking again.
    if (intake.LooksEmpty()) return;
    for (QueuedTask* handed = intake.TakeAll(); handed != nullptr;) {
      QueuedTask* next = handed->next;
      handed->next = nullptr;
      TaskPtr task = std::move(handed->held);
      Push(handed->priority, std::move(task), handed->dueByNow);
      handed = next;
    }
  }

  // The loop's wait, with the mutex held: until woken, or until waitNs have
  // passed (waitNs < 0: no limit). A hand-over made after the intake was
  // found empty sees sleeping set, and its wake-up takes the mutex, which
  // the loop gives up only inside the wait.
  void Sleep(std::unique_lock<std::mutex>& lock, int64_t waitNs) {
    sleeping.store(true, std::memory_order_seq_cst);
    if (!intake.Empty()) {
      sleeping.store(false, std::memory_order_relaxed);
      return;
    }
    if (waitNs < 0) {
      wake.wait(lock);
    } else {
      wake.wait_for(lock, std::min<std::chrono::nanoseconds>(std::chrono::nanoseconds(waitNs), kLongestWait));
    }
    sleeping.store(false, std::memory_order_relaxed);
  }

  const Clock clock;  // empty: the steady counter
  int64_t lastNow = std::numeric_limits<int64_t>::min();  // the loop's last reading
  std::array<Queue, kPriorityCount> urgent;
  std::map<int, Queue> others;
  std::mutex mutex;  // guards the queues
  std::condition_variable wake;
  Intake intake;
  // The loop waits, or is about to: the next hand-over wakes it. On a line
  // of its own, since every hand-over reads it.
  alignas(64) std::atomic<bool> sleeping{false};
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
  auto task = std::allocate_shared<QueuedTask>(PooledAllocator<QueuedTask>(),
                                               AddSaturated(helper_->Now(), MsToNs(delayMs)), std::move(callback),
                                               periodic);
  if (IsCurrentThread()) {
    // The loop's own thread finds the queues free.
    std::lock_guard<std::mutex> lock(helper_->mutex);
    helper_->Push(priority, task, delayMs <= 0);
    return task;
  }
  // Other threads only push onto the intake, so that neither they nor the
  // loop wait for each other; the loop is woken only when it sleeps.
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
  // Normally on the loop's thread. Elsewhere (a task run by hand) the task
  // may still be in the intake, so it goes to its queue directly.
  std::lock_guard<std::mutex> lock(helper_->mutex);
  helper_->Push(priority, task, false);
  if (!IsCurrentThread() && helper_->sleeping.exchange(false)) helper_->wake.notify_one();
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
