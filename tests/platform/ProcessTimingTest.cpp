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

TEST(ProcessTimingTest, RestoreGivesBackWhatRaiseTook) {
  const int threadPriorityBefore = platform::GetCurrentThreadPriority();
  const auto first = platform::RaiseProcessTiming();
  EXPECT_LE(first.timerPeriodMs, 1000u);
  platform::RestoreProcessTiming(first);
  // Restoring twice is harmless.
  platform::RestoreProcessTiming(first);

  // A second raise finds the process as the first one did: a restore that
  // left the raised priority in place would make it start from there (and
  // find nothing left to raise).
  const auto second = platform::RaiseProcessTiming();
  platform::RestoreProcessTiming(second);
  EXPECT_EQ(second.previousNice, first.previousNice);
  EXPECT_EQ(second.priorityRaised, first.priorityRaised);
  EXPECT_EQ(second.timerPeriodMs, first.timerPeriodMs);
  // The process-wide settings leave the calling thread's own priority alone.
  EXPECT_EQ(platform::GetCurrentThreadPriority(), threadPriorityBefore);
}

}  // namespace
