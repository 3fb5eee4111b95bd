#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace {

TEST(PlatformTest, SteadyClockNeverGoesBack) {
  uint64_t last = platform::SteadyNowNs();
  for (int i = 0; i < 1000; ++i) {
    const uint64_t now = platform::SteadyNowNs();
    ASSERT_GE(now, last);
    last = now;
  }
}

TEST(PlatformTest, UtcClockIsAfter2020) {
  EXPECT_GT(platform::UtcNowMicros(), int64_t{1577836800} * 1000000);
}

TEST(PlatformTest, ThreadIdsDifferBetweenLiveThreads) {
  const uint32_t mine = platform::CurrentThreadId();
  uint32_t other = mine;
  std::thread t([&] { other = platform::CurrentThreadId(); });
  t.join();
  EXPECT_NE(mine, other);
  EXPECT_TRUE(platform::IsMainThread());
}

TEST(PlatformTest, PriorityRoundTrips) {
  std::thread t([] {
    EXPECT_EQ(platform::GetCurrentThreadPriority(), platform::kPriorityNormal);
    for (int p : {platform::kPriorityLowest, platform::kPriorityHighest, platform::kPriorityTimeCritical,
                  platform::kPriorityNormal}) {
      platform::SetCurrentThreadPriority(p);
      EXPECT_EQ(platform::GetCurrentThreadPriority(), p);
    }
  });
  t.join();
}

TEST(PlatformTest, PinningToACoreWorksOnAThreadOfItsOwn) {
  // On its own thread, so that the test program's other threads keep every core.
  bool pinned = false;
  bool refused = true;
  std::thread([&] {
    pinned = platform::PinCurrentThreadToCpu(0);
    refused = platform::PinCurrentThreadToCpu(100000);
  }).join();
  EXPECT_TRUE(pinned);
  EXPECT_FALSE(refused);
}

TEST(PlatformTest, ProgramDataFolderExists) {
  EXPECT_FALSE(platform::ProgramDataFolder().empty());
}

}  // namespace
