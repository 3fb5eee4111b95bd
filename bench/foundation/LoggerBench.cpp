// The calling thread's cost of a log statement with two values, side by side
// with spdlog's asynchronous logger doing the same work, and the number of
// records per second the logger thread drains to a null sink, also when the
// records are a flood of notices that the repeat limiter cuts.
#include <benchmark/benchmark.h>

#include <spdlog/async.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <memory>
#include <string>

#include "foundation/Log.h"
#include "foundation/Logger.h"
#include "foundation/ThreadUtil.h"

namespace {

class NullConsole : public Logger::IConsole {
 public:
  void SetColour(int) override {}
  void Write(std::string_view) override {}
  void Flush() override {}
};

const std::string kName = "streaming_server";

void BM_OrxLogStatement(benchmark::State& state) {
  Logger::Helper::SetConsole(std::make_shared<NullConsole>());
  auto logger = Logger::Helper::GetInstance();
  auto sink = Logger::Helper::ConnectRecordSink([](auto&&...) {});
  SetThreadName("Main Thread");
  int i = 0;
  for (auto _ : state) {
    Log(LogLevel_Info, "Session %1% keyed up by %2%", ++i, kName);
  }
  Logger::Helper::Release(std::move(logger));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OrxLogStatement);

void BM_SpdlogAsyncStatement(benchmark::State& state) {
  spdlog::init_thread_pool(1 << 20, 1);
  auto logger = spdlog::create_async_nb<spdlog::sinks::null_sink_mt>("bench");
  logger->set_level(spdlog::level::info);
  int i = 0;
  for (auto _ : state) {
    logger->info("Session {} keyed up by {}", ++i, kName);
  }
  spdlog::drop_all();
  spdlog::shutdown();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpdlogAsyncStatement);

void BM_OrxDrainToNullSink(benchmark::State& state) {
  Logger::Helper::SetConsole(std::make_shared<NullConsole>());
  const int batch = static_cast<int>(state.range(0));
  auto logger = Logger::Helper::GetInstance();
  std::atomic<int64_t> written{0};
  auto sink = Logger::Helper::ConnectRecordSink([&written](auto&&...) { written.fetch_add(1, std::memory_order_relaxed); });
  for (auto _ : state) {
    state.PauseTiming();
    // Hold the queue back while it fills, so the timing is the drain alone.
    auto gate = std::make_shared<std::atomic<bool>>(false);
    Logger::Helper::Post([gate] {
      while (!gate->load()) {
      }
    });
    for (int i = 0; i < batch; ++i) Log(LogLevel_Info, "Session %1% keyed up by %2%", i, kName);
    state.ResumeTiming();
    gate->store(true);
    Logger::Helper::Drain();
  }
  Logger::Helper::Release(std::move(logger));
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_OrxDrainToNullSink)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The logger thread's cost of a flood of notices, which the repeat limiter
// cuts: one statement with changing values (arg 0) and one line repeated
// word for word (arg 1).
void BM_OrxDrainNoticeFlood(benchmark::State& state) {
  Logger::Helper::SetConsole(std::make_shared<NullConsole>());
  const int batch = 100000;
  const bool same = state.range(0) != 0;
  auto logger = Logger::Helper::GetInstance();
  auto sink = Logger::Helper::ConnectRecordSink([](auto&&...) {});
  for (auto _ : state) {
    state.PauseTiming();
    auto gate = std::make_shared<std::atomic<bool>>(false);
    Logger::Helper::Post([gate] {
      while (!gate->load()) {
      }
    });
    for (int i = 0; i < batch; ++i) Log(LogLevel_Notice, "Corrupt packet %1% from %2%", same ? 7 : i, kName);
    state.ResumeTiming();
    gate->store(true);
    Logger::Helper::Drain();
  }
  Logger::Helper::Release(std::move(logger));
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_OrxDrainNoticeFlood)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
