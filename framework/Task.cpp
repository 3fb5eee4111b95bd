/*
 * Gives every task a process-wide creation id and guards its callback with one atomic flag byte:
 * Run calls the callback only when the byte is zero, Cancel adds the cancelled bit, and Rearm
 * clears the started bit so that a periodic task can run once per queueing.
 */
#include "framework/Task.h"

namespace {

// A 64-bit counter: with a 32-bit one, creation order on equal due times
// would flip once the ids wrapped after some four billion tasks.
std::atomic<uint64_t> g_nextTaskId{1};

}  // namespace

std::ostream& operator<<(std::ostream& os, State state) {
  switch (state) {
    case State::Normal: return os << "Normal";
    case State::Timeout: return os << "Timeout";
    case State::NotQueued: return os << "NotQueued";
  }
  // A value outside the enum, such as a cast 7, falls out of the switch and prints as "State(7)".
  return os << "State(" << static_cast<int32_t>(state) << ")";
}

Task::Task(int64_t dueNs, TaskCallback callback, bool periodic)
    : id_(g_nextTaskId.fetch_add(1, std::memory_order_relaxed)),
      due_(dueNs),
      callback_(std::move(callback)),
      periodic_(periodic) {}

bool Task::Run() { return RunAs(shared_from_this()); }

bool Task::RunAs(const TaskPtr& self) {
  uint8_t flags = flags_.load(std::memory_order_acquire);
  do {
    // Any set bit, started or cancelled, refuses the call; a failed weak exchange reloads flags,
    // so the check is made again.
    if (flags != 0) {
      flags_.fetch_or(kStarted, std::memory_order_acq_rel);
      return false;
    }
  } while (!flags_.compare_exchange_weak(flags, kStarted, std::memory_order_acq_rel));
  callback_(State::Normal, self);
  return true;
}

bool Task::Cancel() {
  uint8_t flags = flags_.load(std::memory_order_acquire);
  // An already cancelled task skips the loop, so repeated Cancel calls all return true.
  while ((flags & kCancelled) == 0) {
    if ((flags & kStarted) != 0 && !periodic_) return false;
    if (flags_.compare_exchange_weak(flags, flags | kCancelled, std::memory_order_acq_rel)) return true;
  }
  return true;
}

bool Task::IsCancelled() const { return (flags_.load(std::memory_order_acquire) & kCancelled) != 0; }

void Task::Rearm(int64_t dueNs) {
  due_.store(dueNs, std::memory_order_relaxed);
  flags_.fetch_and(static_cast<uint8_t>(~kStarted), std::memory_order_acq_rel);
}
