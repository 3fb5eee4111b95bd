// The priority scheduler against Boost.Asio's io_context and steady_timer
// doing the same work:
//   *_Tasks         one-shot tasks scheduled and run on the loop's own thread
//                   (mixed priorities 0 to 2 for the scheduler). Asio has no
//                   priorities; AsioTimer gives each task a due time and a
//                   handle to cancel it (a steady_timer), as a scheduler task
//                   has, AsioPost is a bare post for comparison;
//   *_CrossThread   the same tasks handed over from another thread, as the
//                   receive threads hand received messages and media packets;
//   *_Rearm         cancel plus schedule of one timer, as the bridge does for
//                   every packet (hang timer), purging the cancelled timers
//                   every 1024 re-arms as the loop would;
//   *_WakeUp        one task handed to a loop that sleeps with nothing to do,
//                   timed from just before the hand-over until it runs (the
//                   time is that wake-up alone). The producer then blocks
//                   until the task has run, as a receive thread goes back to
//                   its socket, and lets the loop fall asleep again.
// Items per second are tasks (or re-arms) per second.

#include <benchmark/benchmark.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "foundation/ThreadUtil.h"
#include "framework/PriorityScheduler.h"
#include "platform/Platform.h"

namespace {

constexpr int kBatch = 1000;
constexpr int kPurgeEvery = 1024;

void BM_Scheduler_Tasks(benchmark::State& state) {
  auto scheduler = std::make_shared<PriorityScheduler>();
  int remaining = 0;
  auto work = [&](State, const TaskPtr&) {
    if (--remaining == 0) scheduler->Stop();
  };
  for (auto _ : state) {
    remaining = kBatch;
    scheduler->RunNowOrSchedule([&](State, const TaskPtr&) {
      for (int i = 0; i < kBatch; ++i) scheduler->Schedule(i % 3, 0, work);
    });
    scheduler->Run();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_Scheduler_Tasks);

void BM_AsioTimer_Tasks(benchmark::State& state) {
  boost::asio::io_context io(1);
  int remaining = 0;
  for (auto _ : state) {
    remaining = kBatch;
    boost::asio::post(io, [&] {
      for (int i = 0; i < kBatch; ++i) {
        auto timer = std::make_shared<boost::asio::steady_timer>(io, std::chrono::milliseconds(0));
        timer->async_wait([&remaining, timer](const boost::system::error_code&) { --remaining; });
      }
    });
    io.run();
    io.restart();
  }
  benchmark::DoNotOptimize(remaining);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_AsioTimer_Tasks);

void BM_AsioPost_Tasks(benchmark::State& state) {
  boost::asio::io_context io(1);
  int remaining = 0;
  auto work = [&] { --remaining; };
  for (auto _ : state) {
    remaining = kBatch;
    boost::asio::post(io, [&] {
      for (int i = 0; i < kBatch; ++i) boost::asio::post(io, work);
    });
    io.run();
    io.restart();
  }
  benchmark::DoNotOptimize(remaining);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_AsioPost_Tasks);

void BM_Scheduler_CrossThread(benchmark::State& state) {
  auto scheduler = std::make_shared<PriorityScheduler>();
  std::thread loop([&] { scheduler->Run(); });
  std::atomic<int> done{0};
  auto work = [&](State, const TaskPtr&) { done.fetch_add(1, std::memory_order_release); };
  for (auto _ : state) {
    done.store(0);
    for (int i = 0; i < kBatch; ++i) scheduler->Schedule(i % 3, 0, work);
    while (done.load(std::memory_order_acquire) != kBatch) std::this_thread::yield();
  }
  scheduler->Stop();
  loop.join();
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_Scheduler_CrossThread)->UseRealTime();

void BM_Asio_CrossThread(benchmark::State& state) {
  boost::asio::io_context io(1);
  auto guard = boost::asio::make_work_guard(io);
  std::thread loop([&] { io.run(); });
  std::atomic<int> done{0};
  auto work = [&] { done.fetch_add(1, std::memory_order_release); };
  for (auto _ : state) {
    done.store(0);
    for (int i = 0; i < kBatch; ++i) boost::asio::post(io, work);
    while (done.load(std::memory_order_acquire) != kBatch) std::this_thread::yield();
  }
  guard.reset();
  io.stop();
  loop.join();
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_Asio_CrossThread)->UseRealTime();

// Re-arming happens on the service thread, which runs at the highest thread
// priority; the benchmark thread takes that priority too, as the loop would.
void BM_Scheduler_Rearm(benchmark::State& state) {
  ScopedThreadPriority priority(platform::kPriorityHighest, platform::kPriorityAboveNormal,
                                ScopedThreadPriority::Mode::Change);
  auto scheduler = std::make_shared<PriorityScheduler>();
  auto hangTimer = [](State, const TaskPtr&) {};
  auto stopper = [&](State, const TaskPtr&) { scheduler->Stop(); };
  TaskPtr timer = scheduler->Schedule(1, 2000, hangTimer);
  int count = 0;
  for (auto _ : state) {
    timer->Cancel();
    timer = scheduler->Schedule(1, 2000, hangTimer);
    if (++count % kPurgeEvery == 0) {
      // The loop drops cancelled tasks as they reach the top of their heap.
      scheduler->Schedule(2, 0, stopper);
      scheduler->Run();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Scheduler_Rearm);

void BM_Asio_Rearm(benchmark::State& state) {
  boost::asio::io_context io(1);
  boost::asio::steady_timer timer(io);
  auto hangTimer = [](const boost::system::error_code&) {};
  timer.expires_after(std::chrono::milliseconds(2000));
  timer.async_wait(hangTimer);
  int count = 0;
  for (auto _ : state) {
    timer.cancel();
    timer.expires_after(std::chrono::milliseconds(2000));
    timer.async_wait(hangTimer);
    // Cancelled waits complete with operation_aborted once the loop runs.
    if (++count % kPurgeEvery == 0) io.poll();
  }
  timer.cancel();
  io.poll();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Asio_Rearm);

// Long enough for the loop to have gone back to sleep after the last task.
constexpr auto kSettle = std::chrono::microseconds(200);
// A fixed count: timed by the wake-up alone, a run would otherwise go on
// until the wake-ups add up to the minimum time, settling pauses not counted.
constexpr int kWakeUps = 2000;

void BM_Scheduler_WakeUp(benchmark::State& state) {
  auto scheduler = std::make_shared<PriorityScheduler>();
  std::thread loop([&] { scheduler->Run(); });
  for (auto _ : state) {
    std::this_thread::sleep_for(kSettle);
    std::promise<uint64_t> ran;
    std::future<uint64_t> ranAt = ran.get_future();
    const uint64_t postedAt = platform::SteadyNowNs();
    scheduler->Schedule(1, 0, [&ran](State, const TaskPtr&) { ran.set_value(platform::SteadyNowNs()); });
    state.SetIterationTime(static_cast<double>(ranAt.get() - postedAt) / 1e9);
  }
  scheduler->Stop();
  loop.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Scheduler_WakeUp)->UseManualTime()->Iterations(kWakeUps);

void BM_Asio_WakeUp(benchmark::State& state) {
  boost::asio::io_context io(1);
  auto guard = boost::asio::make_work_guard(io);
  std::thread loop([&] { io.run(); });
  for (auto _ : state) {
    std::this_thread::sleep_for(kSettle);
    std::promise<uint64_t> ran;
    std::future<uint64_t> ranAt = ran.get_future();
    const uint64_t postedAt = platform::SteadyNowNs();
    boost::asio::post(io, [&ran] { ran.set_value(platform::SteadyNowNs()); });
    state.SetIterationTime(static_cast<double>(ranAt.get() - postedAt) / 1e9);
  }
  guard.reset();
  io.stop();
  loop.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Asio_WakeUp)->UseManualTime()->Iterations(kWakeUps);

}  // namespace

BENCHMARK_MAIN();
