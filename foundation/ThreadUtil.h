#pragma once

#include <cstdint>
#include <string>

// Process-wide thread names. A thread that matters names itself once at the
// start of its thread function; every log record carries the name.
void SetThreadName(std::string name);

// The calling thread's name; "" for a thread that never named itself. A new
// thread never inherits the name of a finished thread whose id it reuses.
std::string GetThreadName();
// The same without a copy; valid on the calling thread until it names itself
// again.
const std::string& CurrentThreadName();

// Announces a name to an attached debugger; without one it simply returns.
void RaiseThreadNameException(uint32_t threadId, const char* name);

// Changes the calling thread's priority for one scope and puts the old value
// back at its end. Must be destroyed on the thread that made it.
class ScopedThreadPriority {
 public:
  enum class Mode { Change, RaiseOnly };

  // wanted: P; exception: K (a thread at K is set to normal instead of P).
  ScopedThreadPriority(int wanted, int exception, Mode mode);
  ~ScopedThreadPriority();

  ScopedThreadPriority(const ScopedThreadPriority&) = delete;
  ScopedThreadPriority& operator=(const ScopedThreadPriority&) = delete;

 private:
  bool active_ = false;
  int oldPriority_ = 0;
};
