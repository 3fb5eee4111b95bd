// Disk log lines per second, every line flushed to the file, side by side:
//   BM_DiskLogger_Sink       the disk logger's record slot, reached through
//                            the logger's record signal on the calling thread
//                            (time stamp taken per line, as a log statement does);
//   BM_Spdlog_BasicFileSink  spdlog's basic file sink, flushing every line;
//   BM_DiskLogger_LogStatement  the whole path: Log statements posted to the
//                            logger thread, which formats and writes them
//                            (drained at the end of each batch).
// Items per second are lines per second. The files go to a temporary folder.

#include <benchmark/benchmark.h>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <system_error>

#include "foundation/DiskLogger.h"
#include "foundation/Log.h"
#include "foundation/Logger.h"
#include "platform/Platform.h"

namespace {

namespace fs = std::filesystem;

const std::string kMessage = "CallEndpoint::HandleCallMessage - Source System Joined Call: 4711  with state: 4";

class BenchFolder {
 public:
  BenchFolder() {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("orx-disklog-bench-" + std::to_string(random()));
    fs::create_directories(path_);
    platform::SetEnv("ORX_PROGRAMDATA", path_.string().c_str());
  }
  ~BenchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

BenchFolder& Folder() {
  static BenchFolder folder;
  return folder;
}

boost::posix_time::ptime Now() {
  static const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));
  return kEpoch + boost::posix_time::microseconds(platform::UtcNowMicros());
}

void BM_DiskLogger_Sink(benchmark::State& state) {
  Folder();
  Logger::ScopedHolder logger;
  auto disk = std::make_shared<Orx::Common::DiskLogger>();
  disk->Start("bench_sink");
  disk->SetMinLevel(LogLevel_Trace);  // Info records are not echoed to the console
  for (auto _ : state) {
    Logger::Helper::Write(true, LogLevel_Info, Now(), platform::SteadyNowNs(), "Bench Thread", kMessage);
  }
  state.SetItemsProcessed(state.iterations());
  disk.reset();
  std::error_code ec;
  fs::remove(Orx::Common::DiskLogger::LogFilePath("bench_sink"), ec);
}
BENCHMARK(BM_DiskLogger_Sink);

void BM_Spdlog_BasicFileSink(benchmark::State& state) {
  const fs::path file = Folder().Path() / "spdlog_bench.log";
  auto logger = spdlog::basic_logger_mt("bench_spdlog", file.string(), true);
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  for (auto _ : state) {
    logger->info("{}", kMessage);
  }
  state.SetItemsProcessed(state.iterations());
  spdlog::drop("bench_spdlog");
  logger.reset();
  std::error_code ec;
  fs::remove(file, ec);
}
BENCHMARK(BM_Spdlog_BasicFileSink);

void BM_DiskLogger_LogStatement(benchmark::State& state) {
  Folder();
  Logger::ScopedHolder logger;
  auto disk = std::make_shared<Orx::Common::DiskLogger>();
  disk->Start("bench_log");
  disk->SetMinLevel(LogLevel_Trace);
  constexpr int kBatch = 1000;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      Log(LogLevel_Info, "CallEndpoint::HandleCallMessage - Source System Joined Call: %1%  with state: %2%", i, 4);
    }
    Logger::Helper::Drain();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  disk.reset();
  std::error_code ec;
  fs::remove(Orx::Common::DiskLogger::LogFilePath("bench_log"), ec);
}
BENCHMARK(BM_DiskLogger_LogStatement)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
