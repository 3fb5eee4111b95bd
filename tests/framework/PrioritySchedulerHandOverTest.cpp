// Work handed to a scheduler from other threads: the order rules hold for it
// as for work queued on the loop's own thread, nothing is lost or run twice,
// and a sleeping loop always wakes for it.

#include "framework/PriorityScheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A loop on a thread of its own, stopped and joined at the end. Constructed
// once the loop runs: a Stop that came before it would not end it.
class LoopThread {
 public:
  explicit LoopThread(std::shared_ptr<PriorityScheduler> scheduler)
      : scheduler_(std::move(scheduler)), thread_([s = scheduler_] { s->Run(); }) {
    std::promise<void> running;
    scheduler_->ScheduleNow([&running](State, const TaskPtr&) { running.set_value(); });
    running.get_future().wait();
  }
  ~LoopThread() {
    scheduler_->Stop();
    thread_.join();
  }

 private:
  std::shared_ptr<PriorityScheduler> scheduler_;
  std::thread thread_;
};

// Resolves its future once Count calls have been made.
class Countdown {
 public:
  explicit Countdown(int count) : left_(count) {}
  void Count() {
    if (left_.fetch_sub(1) == 1) done_.set_value();
  }
  // Generous: only a lost wake-up or a lost task runs into it.
  bool Wait() { return done_.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready; }

 private:
  std::atomic<int> left_;
  std::promise<void> done_;
};

TEST(PrioritySchedulerHandOverTest, HandedOverWorkRunsByPriorityThenDueTimeThenCreation) {
  std::atomic<int64_t> now{1'000'000'000'000};
  auto scheduler = std::make_shared<PriorityScheduler>([&now] { return now.load(); });
  LoopThread loop(scheduler);

  // The loop is held in a task while the work is handed over, so that it all
  // waits together and the loop must order it.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> holding;
  scheduler->Schedule(0, 0, [&](State, const TaskPtr&) {
    holding.set_value();
    released.wait();
  });
  holding.get_future().wait();

  struct Case {
    const char* label;
    int priority;
    int64_t delayMs;
  };
  const Case handed[] = {
      {"p2 now", 2, 0},      {"p1 now a", 1, 0},    {"p1 past", 1, -5},   {"p0 now", 0, 0},
      {"p1 now b", 1, 0},    {"p1 far past", 1, -10}, {"p2 past", 2, -1}, {"p0 later", 0, 20},
      {"p1 later", 1, 10},   {"p0 past", 0, -3},
  };
  std::vector<std::string> ran;
  Countdown allRan(static_cast<int>(std::size(handed)));
  std::thread producer([&] {
    for (const Case& c : handed) {
      scheduler->Schedule(c.priority, c.delayMs, [&ran, &allRan, label = std::string(c.label)](State, const TaskPtr&) {
        ran.push_back(label);
        allRan.Count();
      });
    }
  });
  producer.join();
  // The delayed ones are due once the loop is let go.
  now += 20'000'000;
  release.set_value();
  ASSERT_TRUE(allRan.Wait());
  EXPECT_EQ(ran, (std::vector<std::string>{"p0 past", "p0 now", "p0 later", "p1 far past", "p1 past", "p1 now a",
                                           "p1 now b", "p1 later", "p2 past", "p2 now"}));
}

// Several producers, each pausing now and then so that the loop falls asleep
// between bursts: every task runs once, and each producer's tasks of one
// priority run in the order it made them.
TEST(PrioritySchedulerHandOverTest, ManyProducersLoseNothingAndKeepTheirOrder) {
  constexpr int kProducers = 4;
  constexpr int kTasksEach = 3000;
  auto scheduler = std::make_shared<PriorityScheduler>();
  LoopThread loop(scheduler);

  std::vector<std::vector<int>> seen(kProducers * 3);  // per producer and priority, on the loop only
  Countdown allRan(kProducers * kTasksEach);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kTasksEach; ++i) {
        const int priority = (i * 7 + p) % 3;
        scheduler->Schedule(priority, 0, [&, p, i, priority](State, const TaskPtr& self) {
          EXPECT_TRUE(scheduler->IsCurrentThread());
          EXPECT_TRUE(self);
          seen[p * 3 + priority].push_back(i);
          allRan.Count();
        });
        if (i % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  for (std::thread& producer : producers) producer.join();
  ASSERT_TRUE(allRan.Wait());
  int total = 0;
  for (const std::vector<int>& indexes : seen) {
    total += static_cast<int>(indexes.size());
    for (std::size_t k = 1; k < indexes.size(); ++k) ASSERT_LT(indexes[k - 1], indexes[k]);
  }
  EXPECT_EQ(total, kProducers * kTasksEach);
}

// Tasks made on threads that end, let go on others, or kept past their
// scheduler: each one's storage is handed back exactly once (the sanitizer
// builds see any slip).
TEST(PrioritySchedulerHandOverTest, TasksOutliveTheThreadsAndTheSchedulerThatMadeThem) {
  std::vector<TaskPtr> ranKept;
  std::vector<TaskPtr> neverRunKept;
  std::mutex keptMutex;
  for (int round = 0; round < 3; ++round) {
    auto scheduler = std::make_shared<PriorityScheduler>();
    std::unique_ptr<LoopThread> loop = std::make_unique<LoopThread>(scheduler);
    constexpr int kTasks = 500;
    Countdown allRan(2 * kTasks);
    std::vector<std::thread> producers;
    for (int t = 0; t < 2; ++t) {
      producers.emplace_back([&, t] {
        for (int i = 0; i < kTasks; ++i) {
          TaskPtr task = scheduler->Schedule(i % 3, 0, [&](State, const TaskPtr&) { allRan.Count(); });
          if (i % 50 == t) {
            std::lock_guard<std::mutex> lock(keptMutex);
            ranKept.push_back(std::move(task));
          }
        }
      });
    }
    for (std::thread& producer : producers) producer.join();
    ASSERT_TRUE(allRan.Wait());
    // Queued for later and never run: let go with the scheduler.
    neverRunKept.push_back(scheduler->Schedule(1, 60'000, [](State, const TaskPtr&) {}));
    loop.reset();
  }
  ASSERT_EQ(ranKept.size(), 3u * 2 * 10);
  for (const TaskPtr& task : ranKept) EXPECT_FALSE(task->Cancel());  // started
  for (const TaskPtr& task : neverRunKept) EXPECT_TRUE(task->Cancel());
  std::thread([&] {
    ranKept.clear();
    neverRunKept.clear();
  }).join();
}

}  // namespace
