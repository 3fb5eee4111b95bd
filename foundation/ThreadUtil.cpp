#include "foundation/ThreadUtil.h"

#include <map>
#include <mutex>

#include "platform/Platform.h"

namespace {

// The process-wide table: thread id to name. Entries are never removed, and
// neither is the table: threads that outlive main (the I/O service worker,
// the logger thread it keeps) may still be starting during static
// destruction.
std::mutex& TableMutex() {
  static std::mutex* const m = new std::mutex();
  return *m;
}
std::map<uint32_t, std::string>& Table() {
  static std::map<uint32_t, std::string>* const table = new std::map<uint32_t, std::string>();
  return *table;
}

// The name a thread gave itself. Looked up here rather than by id, because
// ids are reused: a new thread must not report a finished thread's name.
thread_local std::string t_threadName;

}  // namespace

void SetThreadName(std::string name) {
  const uint32_t id = platform::CurrentThreadId();
  {
    std::lock_guard<std::mutex> lock(TableMutex());
    Table()[id] = name;
  }
  t_threadName = name;
  RaiseThreadNameException(id, name.c_str());
}

std::string GetThreadName() { return t_threadName; }

const std::string& CurrentThreadName() { return t_threadName; }

void RaiseThreadNameException(uint32_t threadId, const char* name) {
  platform::AnnounceThreadName(threadId, name);
}

ScopedThreadPriority::ScopedThreadPriority(int wanted, int exception, Mode mode) {
  oldPriority_ = platform::GetCurrentThreadPriority();
  const int next = oldPriority_ == exception ? platform::kPriorityNormal : wanted;
  const bool change = mode == Mode::Change ? next != oldPriority_ : next > oldPriority_;
  if (change) {
    platform::SetCurrentThreadPriority(next);
    active_ = true;
  }
}

ScopedThreadPriority::~ScopedThreadPriority() {
  if (active_) platform::SetCurrentThreadPriority(oldPriority_);
}
