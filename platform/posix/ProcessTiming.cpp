#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>

#include "platform/Platform.h"

namespace platform {
namespace {

// A real-time scheduling class could starve the machine if the bridge
// spins; a lower nice value and a fine timer slack are what is safe to take.
constexpr int kMediaNice = -10;
constexpr unsigned long kMediaTimerSlackNs = 1000000;

}  // namespace

ProcessTimingState RaiseProcessTiming() {
  ProcessTimingState state;
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, 0);
  if (errno == 0) {
    state.previousNice = current;
    // Try the goal first, then whatever the process's limit allows.
    for (int nice = kMediaNice; nice < current; ++nice) {
      if (::setpriority(PRIO_PROCESS, 0, nice) == 0) {
        state.priorityRaised = true;
        break;
      }
    }
  }
  ::prctl(PR_SET_TIMERSLACK, kMediaTimerSlackNs, 0, 0, 0);
  return state;
}

void RestoreProcessTiming(const ProcessTimingState& state) {
  if (state.priorityRaised) ::setpriority(PRIO_PROCESS, 0, state.previousNice);
  // 0 restores the thread's default slack.
  ::prctl(PR_SET_TIMERSLACK, 0, 0, 0, 0);
}

}  // namespace platform
