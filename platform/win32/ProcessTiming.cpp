/*
 * Raises the current process to real-time priority and, when the timer capabilities can be read,
 * begins the timer period that ChooseTimerPeriodMs picks. RestoreProcessTiming sets normal
 * priority and ends that period.
 */
#include <windows.h>
#include <mmsystem.h>

#include "platform/Platform.h"

namespace platform {

ProcessTimingState RaiseProcessTiming() {
  ProcessTimingState state;
  state.priorityRaised = ::SetPriorityClass(::GetCurrentProcess(), REALTIME_PRIORITY_CLASS) != 0;
  TIMECAPS caps{};
  // Without the capabilities no period is requested: the default stays.
  if (::timeGetDevCaps(&caps, sizeof caps) == MMSYSERR_NOERROR) {
    state.timerPeriodMs = ChooseTimerPeriodMs(caps.wPeriodMin, caps.wPeriodMax);
    // A zero choice or a refused request leaves timerPeriodMs at 0, so Restore makes no unmatched
    // timeEndPeriod call.
    if (state.timerPeriodMs != 0 && ::timeBeginPeriod(state.timerPeriodMs) != TIMERR_NOERROR) state.timerPeriodMs = 0;
  }
  return state;
}

void RestoreProcessTiming(const ProcessTimingState& state) {
  ::SetPriorityClass(::GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
  if (state.timerPeriodMs != 0) ::timeEndPeriod(state.timerPeriodMs);
}

}  // namespace platform
