#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// Set by a thread; its destructor, run at the thread's exit, reports whether
// it still sees what the thread left, and what another thread_local holds.
std::atomic<int> g_exitsSeen{0};
std::atomic<int> g_exitsIntact{0};
thread_local long t_neighbour = 0;
struct ExitWitness {
  long mark = 0;
  ~ExitWitness() {
    g_exitsSeen.fetch_add(1);
    if (mark == 7 && t_neighbour == 42) g_exitsIntact.fetch_add(1);
  }
};
thread_local ExitWitness t_witness;

// With mingw's emulated thread-local storage the storage and the destructors
// are let go by two separate thread-exit hooks; the destructors must run
// first, or every thread_local with a destructor (the scheduler's slot, the
// logger's channel) works on freed memory when its thread ends.
TEST(PlatformTest, ThreadLocalDestructorsRunWhileTheirStorageLives) {
  for (int i = 0; i < 20; ++i) {
    std::thread([] {
      t_neighbour = 42;
      t_witness.mark = 7;
    }).join();
  }
  EXPECT_EQ(g_exitsSeen.load(), 20);
  EXPECT_EQ(g_exitsIntact.load(), 20);
}

TEST(PlatformTest, SteadyClockNeverGoesBack) {
  uint64_t last = platform::SteadyNowNs();
  for (int i = 0; i < 1000; ++i) {
    const uint64_t now = platform::SteadyNowNs();
    ASSERT_GE(now, last);
    last = now;
  }
}

// Processor time counts work, not waiting: a thread that spins gains about
// what the clock on the wall shows, one that sleeps next to nothing, and the
// process counts both of its threads' work.
TEST(PlatformTest, ProcessorTimeCountsWorkNotWaiting) {
  // The spinner works until its own count shows 100 ms: a shared machine may
  // take it off its processor for a while, which then takes longer, not less.
  constexpr int64_t kWork = 100'000'000;
  const int64_t processStart = platform::ProcessCpuNs();
  int64_t spun = 0;
  int64_t spunWall = 0;
  int64_t slept = 0;
  std::thread spinner([&] {
    const int64_t start = platform::CurrentThreadCpuNs();
    const uint64_t wallStart = platform::SteadyNowNs();
    const uint64_t deadline = wallStart + 10'000'000'000ull;
    volatile uint64_t sink = 0;
    while (platform::CurrentThreadCpuNs() - start < kWork && platform::SteadyNowNs() < deadline) sink = sink + 1;
    spun = platform::CurrentThreadCpuNs() - start;
    spunWall = static_cast<int64_t>(platform::SteadyNowNs() - wallStart);
  });
  spinner.join();
  std::thread sleeper([&] {
    const int64_t start = platform::CurrentThreadCpuNs();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    slept = platform::CurrentThreadCpuNs() - start;
  });
  sleeper.join();
  const int64_t process = platform::ProcessCpuNs() - processStart;
  EXPECT_GE(spun, kWork);
  EXPECT_LE(spun, spunWall + 32'000'000);  // Windows counts in steps of up to 16 ms
  EXPECT_LT(slept, 20'000'000);
  EXPECT_GE(process + 32'000'000, spun);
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
