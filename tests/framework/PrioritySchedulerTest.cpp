/*
 * Tests for PriorityScheduler, mostly run on the test's own thread against a ManualClock, so due
 * times move only when a test moves them. A typical test queues tasks before Run, then queues a
 * stopper at the least urgent priority; Run serves what is due and returns on that thread. The
 * ordered log of what ran is then compared with the expected order. Other tests cover periodic
 * catch-up, Cancel, inline RunNowOrSchedule, thrown exceptions, FindTasks, extreme delays, release
 * of queued work on loop end, NowNs and printing State.
 */
#include "framework/PriorityScheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Log.h"
#include "foundation/Logger.h"
#include "foundation/ThreadUtil.h"
#include "platform/Platform.h"

namespace {

// A clock the test moves by hand. The loop still sleeps in real time, so every
// test that would have to wait for a due time moves the clock instead.
class ManualClock {
 public:
  // The lambda keeps a raw this, so the ManualClock must outlive every scheduler given this clock;
  // as a fixture member it outlives the schedulers each test makes.
  PriorityScheduler::Clock AsClock() {
    return [this] { return now_.load(); };
  }
  // Stored in nanoseconds: SetMs(5000) stores 5'000'000'000.
  void SetMs(int64_t ms) { now_.store(ms * 1'000'000); }
  void AdvanceMs(int64_t ms) { now_.fetch_add(ms * 1'000'000); }
  // Integer division drops any sub-millisecond part.
  int64_t Ms() const { return now_.load() / 1'000'000; }

 private:
  // 1'000'000'000'000 ns is 1'000'000 ms, so a delay of -600'000 ms still gives a due time of
  // 400'000 ms.
  std::atomic<int64_t> now_{1'000'000'000'000};  // far from zero: negative delays stay positive
};

class PrioritySchedulerTest : public ::testing::Test {
 protected:
  std::shared_ptr<PriorityScheduler> MakeScheduler() {
    // Due times of these schedulers are measured against clock_, not the steady counter.
    return std::make_shared<PriorityScheduler>(clock_.AsClock());
  }

  // Queued last at the least urgent priority and due now: runs after every
  // task that is due, then ends the loop so that Run returns on this thread.
  static void ScheduleStopper(const std::shared_ptr<PriorityScheduler>& scheduler) {
    // Stop called before Run does not end a later Run, so the loop has to be ended from inside by
    // a queued task. The lambda holds the scheduler until it runs or is released.
    scheduler->Schedule(2, 0, [scheduler](State, const TaskPtr&) { scheduler->Stop(); });
  }

  ManualClock clock_;
};

// Priority 0 is the most urgent; priority 3 is queued but never served. delayMs is relative to the
// manual clock.
struct Entry {
  const char* label;
  int priority;
  int64_t delayMs;
  bool runNowOrSchedule;  // queued through RunNowOrSchedule from a foreign thread
};

TEST_F(PrioritySchedulerTest, RunsDueTasksByPriorityThenDueTimeThenCreation) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::vector<std::string> want;  // what runs while the clock stands still
  };
  // With the clock standing still, a task with a positive delay is never due: in the first case
  // p0+50 is left queued, so only p1now runs before the stopper. In the last case p3 is due in the
  // past yet still never runs.
  const Case cases[] = {
      {"urgent task due later waits for a less urgent one due now",
       {{"p0+50", 0, 50, false}, {"p1now", 1, 0, false}},
       {"p1now"}},
      {"due urgent task beats a less urgent one that waited far longer",
       {{"p2old", 2, -600'000, false}, {"p0now", 0, 0, false}},
       {"p0now", "p2old"}},
      {"equal due times run in creation order",
       {{"a", 1, 0, false}, {"b", 1, 0, false}, {"c", 1, 0, false}},
       {"a", "b", "c"}},
      {"a negative delay runs ahead of tasks due now",
       {{"now", 1, 0, false}, {"past", 1, -5, false}},
       {"past", "now"}},
      {"run-now-or-schedule work goes first, in its own order",
       {{"p0", 0, 0, false},
        {"p0old", 0, -3'000'000, false},
        {"p1", 1, -9'000'000, false},
        {"rn1", 0, 0, true},
        {"rn2", 0, 0, true}},
       {"rn1", "rn2", "p0old", "p0", "p1"}},
      {"priority 3 never runs", {{"p3", 3, -10, false}, {"p2", 2, 0, false}}, {"p2"}},
  };
  for (const Case& c : cases) {
    // Labels any failure below with the case name, since all cases share one test.
    SCOPED_TRACE(c.name);
    // A fresh scheduler per case keeps tasks left queued by one case out of the next.
    auto scheduler = MakeScheduler();
    std::vector<std::string> ran;
    for (const Entry& e : c.entries) {
      // The label is copied into a std::string so each callback owns its own text.
      auto record = [&ran, label = std::string(e.label)](State state, const TaskPtr& task) {
        EXPECT_EQ(state, State::Normal);
        EXPECT_TRUE(task);
        ran.push_back(label);
      };
      // Before Run no thread is the loop's, so this queues.
      TaskPtr task = e.runNowOrSchedule ? scheduler->RunNowOrSchedule(record)
                                        : scheduler->Schedule(e.priority, e.delayMs, record);
      // ASSERT ends the whole test at the first failure, not just this case.
      ASSERT_TRUE(task);
    }
    ScheduleStopper(scheduler);
    scheduler->Run();
    EXPECT_EQ(ran, c.want);
  }
}

TEST_F(PrioritySchedulerTest, PeriodicTaskMakesUpMissedRunsBackToBack) {
  auto scheduler = MakeScheduler();
  struct Run {
    int64_t dueMs;
    int64_t atMs;
  };
  std::vector<Run> runs;
  const int64_t startMs = clock_.Ms();
  // Trace: first due is start+3000; the clock is moved there, so run 1 is at 3000 and pushes the
  // clock to 13000. Each re-arm adds the period to the previous due time, not to now, so 6000,
  // 9000 and 12000 are all already due and run back to back at 13000. Run 4 moves the clock to
  // 15000, where run 5 is due.
  TaskPtr periodic = scheduler->SchedulePeriodic(1, 3000, [&](State, const TaskPtr& task) {
    // GetDueTime is in nanoseconds; divided down to ms and made relative to start.
    runs.push_back({task->GetDueTime() / 1'000'000 - startMs, clock_.Ms() - startMs});
    if (runs.size() == 1) clock_.AdvanceMs(10'000);  // the first run takes 10 s
    if (runs.size() == 4) clock_.AdvanceMs(2'000);   // the next regular due time
    if (runs.size() == 5) scheduler->Stop();
  });
  ASSERT_TRUE(periodic);
  EXPECT_EQ(periodic->GetDueTime() / 1'000'000 - startMs, 3000);
  clock_.AdvanceMs(3000);
  scheduler->Run();

  const std::vector<std::pair<int64_t, int64_t>> want = {
      {3000, 3000}, {6000, 13000}, {9000, 13000}, {12000, 13000}, {15000, 15000}};
  ASSERT_EQ(runs.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(runs[i].dueMs, want[i].first);
    EXPECT_EQ(runs[i].atMs, want[i].second);
  }
}

TEST_F(PrioritySchedulerTest, CancelStopsOneShotOnlyBeforeItStartsButPeriodicAlways) {
  struct Case {
    const char* name;
    bool periodic;
    bool cancelInsideCallback;
    bool wantCancelled;
    int wantCalls;
  };
  const Case cases[] = {
      {"one-shot cancelled before it runs", false, false, true, 0},
      {"one-shot cancelled from its own callback", false, true, false, 1},
      {"periodic cancelled before it runs", true, false, true, 0},
      {"periodic cancelled from its own callback", true, true, true, 1},
  };
  // Cancelling a one-shot from its own callback returns false because it has already started; a
  // periodic task's Cancel still succeeds and stops the re-arm, so it is called once.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto scheduler = MakeScheduler();
    int calls = 0;
    bool cancelResult = false;
    auto body = [&](State, const TaskPtr& task) {
      ++calls;
      if (c.cancelInsideCallback) cancelResult = task->Cancel();
      // A periodic task that keeps running is due again at once; stop it
      // from spinning if cancelling failed.
      if (calls > 3) scheduler->Stop();
    };
    // A period of 1 ms makes a re-armed task due almost at once if cancelling fails.
    TaskPtr task = c.periodic ? scheduler->SchedulePeriodicNow(1, 1, body) : scheduler->ScheduleNow(body);
    // Before Run the task is only queued, so this Cancel is made before any start.
    if (!c.cancelInsideCallback) cancelResult = task->Cancel();
    // The clock stands still, so a re-armed periodic task would not be due
    // again before this last task; it would still be queued.
    size_t stillQueued = 99;
    // Priority 2 queued after the task, so it runs after the priority-1 task and after any run of
    // it.
    scheduler->Schedule(2, 0, [&](State, const TaskPtr&) {
      stillQueued = scheduler->FindTasks([&](const TaskPtr& t) { return t == task; }).size();
      scheduler->Stop();
    });
    scheduler->Run();
    EXPECT_EQ(cancelResult, c.wantCancelled);
    EXPECT_EQ(task->IsCancelled(), c.wantCancelled);
    EXPECT_EQ(calls, c.wantCalls);
    EXPECT_EQ(stillQueued, 0u);
  }
}

TEST_F(PrioritySchedulerTest, RunNowOrScheduleRunsInlineOnTheLoopThread) {
  auto scheduler = MakeScheduler();
  std::vector<std::string> ran;
  scheduler->ScheduleNow([&](State, const TaskPtr&) {
    ran.push_back("outer begins");
    EXPECT_TRUE(scheduler->IsCurrentThread());
    EXPECT_EQ(PriorityScheduler::GetCurrentScheduler(), scheduler);
    // On the loop's thread the callback runs inside this call, with a null task, and nothing is
    // returned.
    TaskPtr inner = scheduler->RunNowOrSchedule([&](State state, const TaskPtr& task) {
      EXPECT_EQ(state, State::Normal);
      EXPECT_FALSE(task);
      ran.push_back("inline");
    });
    EXPECT_FALSE(inner);
    ran.push_back("outer ends");
  });
  ScheduleStopper(scheduler);
  // Outside Run no thread counts as the loop's; after Run returns there is also no current
  // scheduler.
  EXPECT_FALSE(scheduler->IsCurrentThread());
  scheduler->Run();
  EXPECT_EQ(ran, (std::vector<std::string>{"outer begins", "inline", "outer ends"}));
  EXPECT_FALSE(scheduler->IsCurrentThread());
  EXPECT_FALSE(PriorityScheduler::GetCurrentScheduler());
}

TEST_F(PrioritySchedulerTest, WorkFromAnotherThreadIsQueuedAndRunsOnTheLoop) {
  // Real clock here: the loop runs on a thread of its own.
  auto scheduler = std::make_shared<PriorityScheduler>();
  std::promise<std::thread::id> loopThread;
  std::thread loop([&] { scheduler->Run(); });

  std::promise<std::thread::id> ranOn;
  // Called from the test thread, which is not the loop's, so the work is queued and a task is
  // returned whether or not Run has started yet.
  TaskPtr task = scheduler->RunNowOrSchedule([&](State, const TaskPtr& self) {
    EXPECT_TRUE(self);
    EXPECT_TRUE(scheduler->IsCurrentThread());
    // The loop runs at the highest thread priority.
    EXPECT_EQ(platform::GetCurrentThreadPriority(), platform::kPriorityHighest);
    ranOn.set_value(std::this_thread::get_id());
  });
  EXPECT_TRUE(task);
  // Blocks until the callback has run on the loop.
  EXPECT_EQ(ranOn.get_future().get(), loop.get_id());
  // A second loop on the same scheduler returns at once.
  scheduler->Run();
  // The loop has already run a task, so this Stop does end its Run and the join returns.
  scheduler->Stop();
  loop.join();
}

// A task that throws does not end the loop; a periodic one keeps its
// schedule, and the failure is logged.
TEST_F(PrioritySchedulerTest, AFailingTaskDoesNotEndTheLoop) {
  Logger::ScopedHolder logger;
  std::mutex recordsMutex;
  std::vector<std::string> records;
  // Only error records are kept; records is read under the same lock once logging is drained.
  boost::signals2::scoped_connection sink = Logger::Helper::ConnectRecordSink(
      [&](LogLevel level, const boost::posix_time::ptime&, uint64_t, const std::string&, const std::string& text) {
        std::lock_guard<std::mutex> lock(recordsMutex);
        if (level == LogLevel_Error) records.push_back(text);
      });
  auto scheduler = MakeScheduler();
  std::vector<std::string> ran;
  int periodicRuns = 0;
  // Trace: first (p0) throws, then at p1 the periodic task (created earlier) throws before second
  // runs. The p2 task moves the clock 30 ms, so the periodic task, re-armed at +10 and +20, runs
  // twice more and cancels itself on run 3. That gives 1 + 3 = 4 error records before the stopper.
  scheduler->SchedulePeriodicNow(1, 10, [&](State, const TaskPtr& self) {
    if (++periodicRuns == 3) self->Cancel();
    throw std::logic_error("periodic broke");
  });
  scheduler->Schedule(0, 0, [&](State, const TaskPtr&) {
    ran.push_back("first");
    throw 42;
  });
  scheduler->Schedule(1, 0, [&](State, const TaskPtr&) { ran.push_back("second"); });
  scheduler->Schedule(2, 0, [&](State, const TaskPtr&) {
    clock_.AdvanceMs(30);  // the periodic task is due twice more
    scheduler->Schedule(2, 0, [&](State, const TaskPtr&) { scheduler->Stop(); });
  });
  std::thread loop([&] {
    // The thread name appears in the logged failure text checked below.
    SetThreadName("Loop");
    scheduler->Run();
  });
  loop.join();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(periodicRuns, 3);
  // Lets pending records reach the sink before they are counted.
  Logger::Helper::Drain();
  std::lock_guard<std::mutex> lock(recordsMutex);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0], "PriorityScheduler::Run - a task on thread \"Loop\" failed:  unknown exception");
  EXPECT_EQ(records[1], "PriorityScheduler::Run - a task on thread \"Loop\" failed:  periodic broke");
}

TEST_F(PrioritySchedulerTest, LoopSleepsUntilTheEarliestDueTime) {
  auto scheduler = std::make_shared<PriorityScheduler>();
  std::thread loop([&] { scheduler->Run(); });
  const uint64_t start = platform::SteadyNowNs();
  std::promise<uint64_t> ranAt;
  // Scheduled after the loop may already be asleep, so the loop must wake, see a due time 20 ms
  // ahead and sleep until then. The 2 s upper bound only catches a loop that never wakes.
  scheduler->Schedule(1, 20, [&](State, const TaskPtr&) { ranAt.set_value(platform::SteadyNowNs()); });
  const uint64_t elapsed = ranAt.get_future().get() - start;
  EXPECT_GE(elapsed, 20'000'000u);
  EXPECT_LT(elapsed, 2'000'000'000u);
  scheduler->Stop();
  loop.join();
}

TEST_F(PrioritySchedulerTest, StopBeforeRunHasNoLastingEffect) {
  auto scheduler = MakeScheduler();
  // Ignored: ScheduleNow below still runs, and the stopper is still needed to end Run.
  scheduler->Stop();
  bool ran = false;
  scheduler->ScheduleNow([&](State, const TaskPtr&) { ran = true; });
  ScheduleStopper(scheduler);
  scheduler->Run();
  EXPECT_TRUE(ran);
}

TEST_F(PrioritySchedulerTest, FindTasksReportsQueuedTasksOfServedPriorities) {
  auto scheduler = MakeScheduler();
  auto noop = [](State, const TaskPtr&) {};
  // A cancelled task that has not run stays queued and is still found.
  TaskPtr cancelled = scheduler->Schedule(0, 100, noop);
  cancelled->Cancel();
  TaskPtr later = scheduler->Schedule(2, 100, noop);
  // Priority 3 is never served, so FindTasks does not report it.
  TaskPtr neverServed = scheduler->Schedule(3, 0, noop);
  auto all = [](const TaskPtr&) { return true; };

  std::vector<TaskPtr> found = scheduler->FindTasks(all);
  EXPECT_EQ(found.size(), 2u);
  EXPECT_NE(std::find(found.begin(), found.end(), cancelled), found.end());
  EXPECT_NE(std::find(found.begin(), found.end(), later), found.end());
  EXPECT_EQ(scheduler->FindTasks([&](const TaskPtr& t) { return t == later; }).size(), 1u);

  size_t foundWhileRunning = 99;
  TaskPtr periodic = scheduler->SchedulePeriodicNow(1, 1000, [&](State, const TaskPtr& self) {
    // A periodic task is out of the queue while its callback runs, so it cannot find itself.
    foundWhileRunning = scheduler->FindTasks([&](const TaskPtr& t) { return t == self; }).size();
  });
  ScheduleStopper(scheduler);
  scheduler->Run();
  EXPECT_EQ(foundWhileRunning, 0u);
}

TEST_F(PrioritySchedulerTest, RefusesPeriodsThatWouldSpinAndClampsHugeDelays) {
  auto scheduler = MakeScheduler();
  std::vector<std::string> ran;
  auto record = [&ran](const char* label) {
    return [&ran, label](State, const TaskPtr&) { ran.push_back(label); };
  };
  // Zero and negative periods are refused with a null task.
  EXPECT_FALSE(scheduler->SchedulePeriodic(1, 0, record("zero period")));
  EXPECT_FALSE(scheduler->SchedulePeriodicNow(1, -5, record("negative period")));
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // A delay of kMax saturates the due time at kMax, so this task is never due.
  TaskPtr farFuture = scheduler->Schedule(1, kMax, record("far future"));
  // The due time becomes now in ns plus kMin, which fits because now is positive.
  TaskPtr farPast = scheduler->Schedule(1, kMin, record("far past"));
  // Runs once now; its re-arm saturates at kMax as well.
  TaskPtr hugePeriod = scheduler->SchedulePeriodicNow(1, kMax, record("huge period"));
  EXPECT_EQ(farFuture->GetDueTime(), kMax);
  EXPECT_EQ(farPast->GetDueTime(), clock_.Ms() * 1'000'000 + kMin);
  ScheduleStopper(scheduler);
  scheduler->Run();
  EXPECT_EQ(ran, (std::vector<std::string>{"far past", "huge period"}));
  // Re-armed one huge period on: saturated, never due.
  EXPECT_EQ(hugePeriod->GetDueTime(), kMax);
}

TEST_F(PrioritySchedulerTest, EndedLoopLetsGoOfQueuedWork) {
  // Observes the scheduler without keeping it alive.
  std::weak_ptr<PriorityScheduler> watch;
  {
    auto scheduler = MakeScheduler();
    watch = scheduler;
    // Both hold the scheduler through their callbacks; left queued they would
    // keep it alive for ever.
    scheduler->Schedule(1, 60'000, [scheduler](State, const TaskPtr&) {});
    scheduler->SchedulePeriodic(2, 60'000, [scheduler](State, const TaskPtr&) {});
    ScheduleStopper(scheduler);
    scheduler->Run();
    // Once Run ends the queue is emptied, dropping both tasks even though neither was due.
    EXPECT_TRUE(scheduler->FindTasks([](const TaskPtr&) { return true; }).empty());
  }
  // The callbacks' copies of the shared_ptr were the last owners; releasing them lets the
  // scheduler be destroyed.
  EXPECT_TRUE(watch.expired());
}

TEST_F(PrioritySchedulerTest, NowIsTheClockThatDueTimesUse) {
  auto scheduler = MakeScheduler();
  clock_.SetMs(5000);
  // NowNs reads the injected clock: 5000 ms gives 5'000'000'000 ns.
  EXPECT_EQ(scheduler->NowNs(), 5000 * 1'000'000LL);
  const TaskPtr task = scheduler->Schedule(1, 250, [](State, const TaskPtr&) {});
  // Due time is NowNs plus the delay in ns: 250 ms adds 250'000'000.
  EXPECT_EQ(task->GetDueTime() - scheduler->NowNs(), 250 * 1'000'000LL);
  // Without a clock of its own the scheduler and the interface's default
  // both read the steady counter.
  const auto plain = std::make_shared<PriorityScheduler>();
  // Read before the calls below, so a steady counter can only be at or past this value.
  const int64_t before = static_cast<int64_t>(platform::SteadyNowNs());
  EXPECT_GE(plain->NowNs(), before);
  EXPECT_GE(plain->IPriorityScheduler::NowNs(), before);
}

TEST(StateTest, PrintsNamesAndUnknownValues) {
  struct Case {
    State state;
    const char* want;
  };
  // A value outside the named ones prints as State(n).
  const Case cases[] = {{State::Normal, "Normal"},
                        {State::Timeout, "Timeout"},
                        {State::NotQueued, "NotQueued"},
                        {static_cast<State>(7), "State(7)"}};
  for (const Case& c : cases) {
    std::ostringstream os;
    os << c.state;
    EXPECT_EQ(os.str(), c.want);
  }
}

}  // namespace
