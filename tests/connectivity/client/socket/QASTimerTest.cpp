// Timers of the socket service: expiry on the service thread, cancel, the
// references, and the race between cancel and expiry.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "connectivity/client/socket/QasMutex.h"
#include "tests/connectivity/client/socket/SocketTestSupport.h"

namespace zyl_test {
namespace {

using namespace std::chrono_literals;

// Waits until the timer's expiry has been posted to the port, where it holds
// a reference of its own (creator, armed, posted).
bool WaitUntilPosted(QASTimer* timer) {
  // Polls in 1 ms steps until kPatience has passed, then returns false, so the caller's EXPECT
  // fails instead of the test hanging.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    // addRef returns the count including this probe's own reference, so 4 is the three named
    // references plus the probe; the release right after undoes the probe.
    const uint32_t count = timer->addRef();
    timer->release();
    if (count == 4) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
}

// Holds the service thread in OnDatagram and queues a 0 ms timer's expiry
// behind it.
QASTimer* ExpiryQueuedBehindHeldDatagram(ServiceUnderTest& sut, Peer& peer, void* context) {
  sut.owner.HoldAt(1);
  peer.SendTo(sut.Port(), {1});
  // Once the first datagram has arrived, the service thread is blocked inside the owner, so the 0
  // ms expiry created next can only wait in the queue behind it.
  EXPECT_TRUE(sut.owner.WaitForArrivals(1));
  QASTimer* timer = sut.service->createTimer(0, context);
  EXPECT_TRUE(WaitUntilPosted(timer));
  // The caller gets the creator's reference and must release it.
  return timer;
}

TEST(QASTimerTest, CancelledBeforeDueNeverFires) {
  ServiceUnderTest sut;
  int context = 0;
  QASTimer* timer = sut.service->createTimer(60000, &context);
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->getContext(), &context);
  // The first cancel of an armed timer wins and returns true; the second finds nothing left to
  // cancel and returns false.
  EXPECT_TRUE(timer->cancel());
  EXPECT_FALSE(timer->cancel());
  timer->release();
  // Stopping before the check ensures no expiry can still be on its way to OnTimer.
  sut.Stop();
  EXPECT_TRUE(sut.owner.TimerContexts().empty());
}

TEST(QASTimerTest, ZeroMillisecondsFiresOnTheServiceThread) {
  ServiceUnderTest sut;
  std::atomic<bool> onServiceThread{false};
  sut.owner.onTimer = [&](QASTimer*) { onServiceThread = sut.service->isServiceThread(); };
  int context = 0;
  QASTimer* timer = sut.service->createTimer(0, &context);
  ASSERT_TRUE(sut.owner.WaitForTimers(1));
  sut.Stop();
  EXPECT_EQ(sut.owner.TimerContexts().at(0), &context);
  EXPECT_TRUE(onServiceThread.load());
  // After OnTimer has run the timer is spent, so cancel returns false; the creator's reference
  // still has to be released.
  EXPECT_FALSE(timer->cancel());
  timer->release();
}

TEST(QASTimerTest, DueWhileTheThreadIsBusyRunsAfterwards) {
  ServiceUnderTest sut;
  std::atomic<bool> datagramDone{false};
  std::atomic<bool> timerAfterDatagram{false};
  sut.owner.onDatagram = [&](QasRxBuffer*) { datagramDone = true; };
  // Being true proves the expiry waited behind the held datagram's handler rather than running
  // beside it.
  sut.owner.onTimer = [&](QASTimer*) { timerAfterDatagram = datagramDone.load(); };
  Peer peer;
  int context = 0;
  QASTimer* timer = ExpiryQueuedBehindHeldDatagram(sut, peer, &context);
  // Posted but not yet run, because the service thread is still held.
  EXPECT_TRUE(sut.owner.TimerContexts().empty());
  sut.owner.Release();
  ASSERT_TRUE(sut.owner.WaitForTimers(1));
  sut.Stop();
  EXPECT_TRUE(timerAfterDatagram.load());
  timer->release();
}

TEST(QASTimerTest, CancelledWhileItsExpiryIsQueuedNeverFires) {
  ServiceUnderTest sut;
  Peer peer;
  int context = 0;
  QASTimer* timer = ExpiryQueuedBehindHeldDatagram(sut, peer, &context);
  // Cancel returns true while the expiry waits in the queue, so when the thread later takes it
  // OnTimer must not run.
  EXPECT_TRUE(timer->cancel());
  sut.owner.Release();
  // A datagram behind the expiry shows that the expiry has been taken.
  peer.SendTo(sut.Port(), {2});
  ASSERT_TRUE(sut.owner.WaitForArrivals(2));
  sut.Stop();
  EXPECT_TRUE(sut.owner.TimerContexts().empty());
  timer->release();
}

TEST(QASTimerTest, ReleasedWithoutCancelStillFires) {
  ServiceUnderTest sut;
  int context = 0;
  QASTimer* timer = sut.service->createTimer(1, &context);
  // With the creator's reference gone, only the timer's own references keep it alive until it
  // fires.
  timer->release();
  ASSERT_TRUE(sut.owner.WaitForTimers(1));
  EXPECT_EQ(sut.owner.TimerContexts().at(0), &context);
  // Freed once the expiry step is done: LeakSanitizer checks at the end.
}

TEST(QASTimerTest, RearmedFromOnTimer) {
  constexpr std::size_t kRounds = 1000;
  ServiceUnderTest sut;
  int context = 0;
  std::atomic<std::size_t> rounds{0};
  sut.owner.onTimer = [&](QASTimer* timer) {
    timer->release();  // the creator's reference
    // Each round creates the next 0 ms timer from the service thread itself; the callback that
    // raises rounds to 1000 creates none, so exactly kRounds timers fire.
    if (++rounds < kRounds) sut.service->createTimer(0, &context);
  };
  sut.service->createTimer(0, &context);
  ASSERT_TRUE(sut.owner.WaitForTimers(kRounds));
  sut.Stop();
  EXPECT_EQ(rounds.load(), kRounds);
}

// A cancel that returns false may be followed by an OnTimer that the service
// thread had already taken, here waiting for the owner's lock.
TEST(QASTimerTest, CancelReturningFalseMayBeFollowedByATakenExpiry) {
  ServiceUnderTest sut;
  std::mutex ownerLock;
  std::atomic<bool> entered{false};
  std::atomic<bool> ranAfterCancel{false};
  std::atomic<bool> cancelled{false};
  sut.owner.onTimer = [&](QASTimer*) {
    entered = true;
    std::lock_guard<std::mutex> lock(ownerLock);
    ranAfterCancel = cancelled.load();
  };
  int context = 0;
  // Taken before the timer exists, so OnTimer blocks on it after setting entered.
  std::unique_lock<std::mutex> held(ownerLock);
  QASTimer* timer = sut.service->createTimer(0, &context);
  ASSERT_TRUE(sut.owner.WaitForTimers(1));
  while (!entered) std::this_thread::yield();
  // Cancel loses to an expiry already taken and returns false, yet OnTimer still finishes
  // afterwards, as ranAfterCancel shows.
  EXPECT_FALSE(timer->cancel());
  cancelled = true;
  held.unlock();
  sut.Stop();
  EXPECT_TRUE(ranAfterCancel.load());
  timer->release();
}

// Per timer exactly one of "OnTimer ran" and "cancel returned true".
TEST(QASTimerTest, CancelAndExpiryNeverBothWin) {
  constexpr int kTimers = 10000;
  constexpr int kCancellers = 4;
  ServiceUnderTest sut;
  // Atomic because the increments happen on the service thread; cancelledTrue is written only by
  // the one canceller that popped that index and is read after the joins.
  std::vector<std::atomic<int>> ran(kTimers);
  std::vector<int> cancelledTrue(kTimers, 0);
  std::vector<QASTimer*> timers(kTimers, nullptr);
  std::vector<int> indexes(kTimers);
  // The context points at indexes[i], so it gives back the timer's index.
  sut.owner.onTimer = [&](QASTimer* timer) { ++ran[*static_cast<int*>(timer->getContext())]; };

  std::mutex queueMutex;
  std::deque<int> toCancel;
  std::atomic<bool> allCreated{false};
  std::vector<std::thread> cancellers;
  for (int c = 0; c < kCancellers; ++c) {
    cancellers.emplace_back([&, c] {
      // Fixed seeds repeat each run's pauses; pauses of 0 to 300 µs against dues of 0 to 2 ms put
      // some cancels before expiry and some after.
      std::mt19937 random(1234 + c);
      std::uniform_int_distribution<int> pause(0, 300);
      for (;;) {
        int index = -1;
        {
          std::lock_guard<std::mutex> lock(queueMutex);
          if (!toCancel.empty()) {
            index = toCancel.front();
            toCancel.pop_front();
          } else if (allCreated) {
            return;
          }
        }
        if (index < 0) {
          std::this_thread::yield();
          continue;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        if (timers[index]->cancel()) cancelledTrue[index] = 1;
      }
    });
  }
  std::mt19937 random(99);
  std::uniform_int_distribution<uint32_t> due(0, 2);
  for (int i = 0; i < kTimers; ++i) {
    indexes[i] = i;
    timers[i] = sut.service->createTimer(due(random), &indexes[i]);
    ASSERT_NE(timers[i], nullptr);
    std::lock_guard<std::mutex> lock(queueMutex);
    toCancel.push_back(i);
  }
  allCreated = true;
  for (auto& c : cancellers) c.join();
  int wins = 0;
  for (int i = 0; i < kTimers; ++i) wins += cancelledTrue[i];
  // Every timer whose cancel did not win must fire, e.g. with 6200 wins the wait is for 3800
  // OnTimer calls.
  ASSERT_TRUE(sut.owner.WaitForTimers(static_cast<std::size_t>(kTimers - wins)));
  sut.Stop();
  for (int i = 0; i < kTimers; ++i) {
    // A sum of 2 would mean both cancel and expiry won; 0 would mean the timer was lost.
    ASSERT_EQ(ran[i].load() + cancelledTrue[i], 1) << "timer " << i;
    timers[i]->release();
  }
}

TEST(QasMutexTest, TheHolderMayLockAgain) {
  QasMutex mutex;
  ASSERT_TRUE(mutex.create("PtlMut"));
  EXPECT_EQ(mutex.name(), "PtlMut");
  mutex.lock();
  // The same thread locks a second time without blocking and must unlock twice before another
  // thread gets in.
  mutex.lock();
  std::atomic<bool> taken{false};
  std::thread other([&] {
    mutex.lock();
    taken = true;
    mutex.unlock();
  });
  mutex.unlock();
  // Gives the other thread time to take the mutex had one unlock freed it.
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(taken.load());  // still held once
  mutex.unlock();
  other.join();
  EXPECT_TRUE(taken.load());
}

TEST(QasMutexTest, GuardsIncrementsOfManyThreads) {
  QasMutex mutex;
  mutex.create("CclMut");
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        // Holds the mutex for one increment; 8 threads times 10000 reach 80000 only if no
        // increment is lost.
        QasLock lock(mutex);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
}

}  // namespace
}  // namespace zyl_test
