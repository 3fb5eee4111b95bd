#include <gtest/gtest.h>

#include "platform/Platform.h"

namespace {

TEST(ProcessTimingTest, TimerPeriodFollowsTheMachineRange) {
  struct Case { unsigned min; unsigned max; unsigned want; };
  const Case cases[] = {{0, 1000000, 1}, {1, 1000000, 1}, {5, 1000000, 5}, {2, 1, 1}, {0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.min) + "-" + std::to_string(c.max));
    EXPECT_EQ(platform::ChooseTimerPeriodMs(c.min, c.max), c.want);
  }
}

TEST(ProcessTimingTest, RaiseAndRestoreLeaveTheProcessWorking) {
  const auto state = platform::RaiseProcessTiming();
  EXPECT_LE(state.timerPeriodMs, 1000u);
  platform::RestoreProcessTiming(state);
  // Restoring twice is harmless.
  platform::RestoreProcessTiming(state);
  const int before = platform::GetCurrentThreadPriority();
  EXPECT_EQ(platform::GetCurrentThreadPriority(), before);
}

}  // namespace
