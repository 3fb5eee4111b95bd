#include "foundation/Logger.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Log.h"
#include "tests/foundation/LogTestSupport.h"

namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console_ = std::make_shared<logtest::RecordingConsole>();
    Logger::Helper::SetConsole(console_);
  }
  void TearDown() override { Logger::Helper::SetConsole(nullptr); }

  // Console events between "Logger started" and "Logger exited".
  std::vector<std::string> EchoEvents() {
    std::vector<std::string> out;
    for (const std::string& e : console_->Events()) {
      if (e != "Logger started\n" && e != "Logger exited\n") out.push_back(e);
    }
    return out;
  }

  std::shared_ptr<logtest::RecordingConsole> console_;
};

TEST_F(LoggerTest, ConsoleEchoByLevelAndKind) {
  const ptime t = time_from_string("2026-12-14 09:05:03.042700");
  struct Case {
    const char* name;
    bool localOnly;
    int level;
    std::vector<std::string> want;  // empty: not echoed
  };
  const Case cases[] = {
      {"Info is not echoed", false, LogLevel_Info, {}},
      {"Notice in light blue", false, LogLevel_Notice, {"#7", "09:05:03.042 > ", "#9", "msg", "\n", "#15"}},
      {"local Warning", true, LogLevel_Warning, {"#7", "09:05:03.042 : ", "#14", "msg", "\n", "#15"}},
      {"Error", false, LogLevel_Error, {"#7", "09:05:03.042 > ", "#12", "msg", "\n", "#15"}},
      {"Fatal", false, LogLevel_Fatal, {"#7", "09:05:03.042 > ", "#13", "msg", "\n", "#15"}},
      {"level 7 in green", false, 7, {"#7", "09:05:03.042 > ", "#2", "msg", "\n", "#15"}},
      {"negative level is below Notice", false, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = console_->Events().size();
    Logger::Helper::Write(c.localOnly, static_cast<LogLevel>(c.level), t, 1, "T", "msg");
    auto events = console_->Events();
    std::vector<std::string> got(events.begin() + static_cast<std::ptrdiff_t>(before), events.end());
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(LoggerTest, EchoTimeIsCutToMilliseconds) {
  struct Case {
    const char* utc;
    const char* want;
  };
  const Case cases[] = {{"2026-01-01 00:00:00.000999", "00:00:00.000 > "},
                        {"2026-01-01 23:59:59.999999", "23:59:59.999 > "},
                        {"2026-01-01 07:08:09.010000", "07:08:09.010 > "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utc);
    Logger::Helper::Write(false, LogLevel_Notice, time_from_string(c.utc), 0, "", "x");
    auto events = console_->Events();
    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ(events[events.size() - 5], c.want);
  }
}

TEST_F(LoggerTest, LocalRecordsNeverReachTheBroadcast) {
  auto logger = Logger::Helper::GetInstance();
  auto records = std::make_shared<logtest::RecordSink>();
  auto broadcast = std::make_shared<logtest::RecordSink>();
  auto c1 = Logger::Helper::ConnectRecordSink([records](auto&&... a) { (*records)(a...); });
  auto c2 = Logger::Helper::ConnectBroadcastSink([broadcast](auto&&... a) { (*broadcast)(a...); });
  LogLocal(LogLevel_Info, "local %1%", 1);
  Log(LogLevel_Info, "bus %1%", 2);
  Logger::Helper::Release(std::move(logger));
  ASSERT_EQ(records->Records().size(), 2u);
  ASSERT_EQ(broadcast->Records().size(), 1u);
  EXPECT_EQ(broadcast->Records()[0].message, "bus 2");
  EXPECT_TRUE(EchoEvents().empty());  // Info is never echoed
}

TEST_F(LoggerTest, LastReleaseDrainsEveryRecordInOrder) {
  constexpr int kRecords = 100000;
  auto logger = Logger::Helper::GetInstance();
  std::vector<int> seen;
  seen.reserve(kRecords);
  auto conn = Logger::Helper::ConnectRecordSink(
      [&seen](LogLevel, const ptime&, uint64_t, const std::string&, const std::string& m) {
        seen.push_back(std::stoi(m));
      });
  for (int i = 0; i < kRecords; ++i) LogLocal(LogLevel_Debug, "%1%", i);
  Logger::Helper::Release(std::move(logger));
  ASSERT_EQ(seen.size(), static_cast<size_t>(kRecords));
  for (int i = 0; i < kRecords; ++i) ASSERT_EQ(seen[static_cast<size_t>(i)], i);
  EXPECT_EQ(console_->Events().back(), "Logger exited\n");
}

TEST_F(LoggerTest, DrainWaitsForEverythingPostedBefore) {
  auto logger = Logger::Helper::GetInstance();
  std::atomic<int> count{0};
  auto conn = Logger::Helper::ConnectRecordSink([&count](auto&&...) { ++count; });
  for (int i = 0; i < 1000; ++i) Log(LogLevel_Trace, "x");
  Logger::Helper::Drain();
  EXPECT_EQ(count.load(), 1000);
  Logger::Helper::Release(std::move(logger));
}

// A sink that hangs holds the logger thread: the queue stops at its bound
// (four times it while the logger has not been stuck for long), the
// statements beyond it are dropped and counted, and the count is written
// once the logger has caught up.
TEST_F(LoggerTest, AHangingSinkCannotGrowTheQueuePastItsBound) {
  struct Row {
    const char* name;
    uint64_t stalledNs;
    std::size_t queued;  // the records the queue held while the sink hung, "first" among them
  };
  const Row rows[] = {{"stuck for long", 1, 100}, {"stuck a moment", 60'000'000'000, 400}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto logger = Logger::Helper::GetInstance();
    Logger::Helper::LimitQueueForTest(100, row.stalledNs);
    struct Unlimit {
      ~Unlimit() { Logger::Helper::LimitQueueForTest(0, 0); }
    } unlimit;
    std::mutex gate;
    std::unique_lock<std::mutex> held(gate);
    std::atomic<bool> entered{false};
    auto records = std::make_shared<logtest::RecordSink>();
    auto conn = Logger::Helper::ConnectRecordSink([&, records](auto&&... a) {
      entered = true;
      std::lock_guard<std::mutex> wait(gate);
      (*records)(a...);
    });
    Log(LogLevel_Info, "first");
    for (int k = 0; k < 2000 && !entered; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < 1000; ++i) Log(LogLevel_Info, "line %1%", i);
    held.unlock();
    Logger::Helper::Drain();
    conn.disconnect();
    const std::vector<logtest::Record> got = records->Records();
    ASSERT_EQ(got.size(), row.queued + 1);
    EXPECT_EQ(got.front().message, "first");
    const logtest::Record& count = got.back();
    EXPECT_EQ(count.level, LogLevel_Warning);
    EXPECT_EQ(count.message, "The logger dropped " + std::to_string(1000 - (row.queued - 1)) +
                                 " log lines: they came while its queue was full (a log that could not keep up)");
    Logger::Helper::Release(std::move(logger));
  }
}

// A sink held shut until the test opens it; it records what it is given.
class GatedSink {
 public:
  GatedSink() : held_(gate_) {}
  boost::signals2::connection Connect() {
    return Logger::Helper::ConnectRecordSink([this](auto&&... a) {
      entered_ = true;
      std::lock_guard<std::mutex> wait(gate_);
      records_(a...);
    });
  }
  // Posts a record and waits until the logger thread is held in the sink.
  void Hold() {
    Log(LogLevel_Info, "first");
    for (int k = 0; k < 2000 && !entered_; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void Open() {
    if (held_.owns_lock()) held_.unlock();
  }
  std::vector<logtest::Record> Records() { return records_.Records(); }
  std::size_t Count(const std::string& prefix) {
    std::size_t n = 0;
    for (const logtest::Record& r : records_.Records()) n += r.message.rfind(prefix, 0) == 0;
    return n;
  }

 private:
  std::mutex gate_;
  std::unique_lock<std::mutex> held_;
  std::atomic<bool> entered_{false};
  logtest::RecordSink records_;
};

struct ScopedQueueLimits {
  ScopedQueueLimits(uint64_t records, uint64_t stalledNs, uint64_t octets = 0) {
    Logger::Helper::LimitQueueForTest(records, stalledNs, octets);
  }
  ~ScopedQueueLimits() {
    Logger::Helper::SetBetweenReadingsForTest(nullptr);
    Logger::Helper::LimitQueueForTest(0, 0, 0);
  }
};

// The logger thread gets on between a posting thread's two readings of a
// difference (the records run and the tickets taken; when the logger last
// got on and the clock): the statement still sees a queue that is not full
// and a logger that is not stuck, and its record is kept.
TEST_F(LoggerTest, TheLoggerGettingOnBetweenTwoReadingsDropsNothing) {
  static std::atomic<bool> armed{false};
  static Logger::Helper::CounterPair target;
  static std::function<void()> getOn;
  struct Row {
    const char* name;
    Logger::Helper::CounterPair pair;
    int waiting;  // records queued behind a held sink before the statement
  };
  const Row rows[] = {{"the queue's counts", Logger::Helper::CounterPair::kQueue, 0},
                      {"the logger's idle time", Logger::Helper::CounterPair::kIdle, 150}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto logger = Logger::Helper::GetInstance();
    ScopedQueueLimits limits(100, 60'000'000'000);
    GatedSink sink;
    boost::signals2::scoped_connection conn = sink.Connect();
    if (row.waiting > 0) {
      // A queue past its bound but a logger that is about to get on.
      sink.Hold();
      for (int i = 0; i < row.waiting; ++i) Log(LogLevel_Info, "waiting %1%", i);
      getOn = [&sink] {
        sink.Open();
        Logger::Helper::Drain();
      };
    } else {
      sink.Open();
      // Newer records than the tickets this statement may have read, run to the end.
      getOn = [] {
        std::thread([] {
          for (int i = 0; i < 10; ++i) Log(LogLevel_Info, "newer %1%", i);
        }).join();
        Logger::Helper::Drain();
      };
    }
    target = row.pair;
    armed = true;
    Logger::Helper::SetBetweenReadingsForTest([](Logger::Helper::CounterPair pair) {
      if (pair == target && armed.exchange(false)) getOn();
    });
    Log(LogLevel_Info, "measured");
    EXPECT_FALSE(armed.load()) << "the hook ran";
    sink.Open();
    Log(LogLevel_Info, "later");  // a count of dropped records would come with it
    Logger::Helper::Drain();
    Logger::Helper::SetBetweenReadingsForTest(nullptr);
    EXPECT_EQ(sink.Count("measured"), 1u);
    EXPECT_EQ(sink.Count("The logger dropped"), 0u);
    Logger::Helper::Release(std::move(logger));
  }
}

// A burst that comes before the logger thread gets to it (a new logger whose
// thread has not run yet, a sleeping one that has not woken) is a burst for
// a working logger: kept up to four times the bound, nothing dropped.
TEST_F(LoggerTest, ABurstBeforeTheLoggerThreadRunsIsKept) {
  static std::mutex gate;
  static std::atomic<bool> armed{false};
  static std::atomic<bool> held{false};
  static Logger::Helper::ThreadStep holdAt;
  struct Row {
    const char* name;
    Logger::Helper::ThreadStep holdAt;
    bool asleepFirst;  // the logger has slept longer than the stall time before the burst
  };
  const Row rows[] = {{"a new logger, held before it first looks", Logger::Helper::ThreadStep::kStarted, false},
                      {"a logger that slept, held as it wakes", Logger::Helper::ThreadStep::kBatch, true}};
  constexpr uint64_t kBound = 100;
  constexpr uint64_t kStalledNs = 1'000'000'000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedQueueLimits limits(kBound, kStalledNs);
    struct Unhook {
      ~Unhook() { Logger::Helper::SetThreadStepForTest(nullptr); }
    } unhook;
    std::unique_lock<std::mutex> closed(gate);
    holdAt = row.holdAt;
    held = false;
    Logger::Helper::SetThreadStepForTest([](Logger::Helper::ThreadStep step) {
      if (step != holdAt || !armed.exchange(false)) return;
      held = true;
      std::lock_guard<std::mutex> wait(gate);
    });
    armed = !row.asleepFirst;
    auto logger = Logger::Helper::GetInstance();
    logtest::RecordSink records;
    boost::signals2::scoped_connection conn = Logger::Helper::ConnectRecordSink([&records](auto&&... a) { records(a...); });
    if (row.asleepFirst) {
      Log(LogLevel_Info, "before");
      Logger::Helper::Drain();
      std::this_thread::sleep_for(std::chrono::nanoseconds(kStalledNs + kStalledNs / 5));
      armed = true;
    }
    constexpr int kBurst = 3 * kBound;
    for (int i = 0; i < kBurst; ++i) Log(LogLevel_Info, "burst %1%", i);
    for (int k = 0; k < 2000 && !held; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(held.load()) << "the logger thread was held";
    closed.unlock();
    Log(LogLevel_Info, "later");  // a count of dropped records would come before it
    Logger::Helper::Drain();
    conn.disconnect();
    std::size_t burst = 0;
    std::size_t counts = 0;
    for (const logtest::Record& r : records.Records()) {
      burst += r.message.rfind("burst ", 0) == 0;
      counts += r.message.rfind("The logger dropped", 0) == 0;
    }
    EXPECT_EQ(burst, static_cast<std::size_t>(kBurst));
    EXPECT_EQ(counts, 0u);
    Logger::Helper::Release(std::move(logger));
  }
}

// Long lines behind a hanging sink: the queue stops at its bound in octets
// long before its bound in records, and the lines beyond it are counted as
// any dropped line is. Texts and wide texts alike take their room in it.
TEST_F(LoggerTest, AFloodOfLongLinesStopsAtTheQueuesOctetBound) {
  constexpr uint64_t kBound = 1 << 20;
  constexpr int kLines = 2000;
  const std::string text(8192, 'x');
  const std::wstring wide(8192 / sizeof(wchar_t), L'\u00fc');
  struct Row {
    const char* name;
    std::function<void(int)> log;
  };
  const Row rows[] = {{"text", [&](int i) { Log(LogLevel_Info, "long %1% %2%", i, text); }},
                      {"wide text", [&](int i) { Log(LogLevel_Info, "long %1% %2%", i, wide); }}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto logger = Logger::Helper::GetInstance();
    {
      ScopedQueueLimits limits(1'000'000, 60'000'000'000, kBound);
      GatedSink sink;
      boost::signals2::scoped_connection conn = sink.Connect();
      sink.Hold();
      uint64_t most = 0;
      for (int i = 0; i < kLines; ++i) {
        row.log(i);
        most = std::max(most, Logger::Helper::QueuedOctets());
      }
      // A statement looks before it takes room: past the bound by one chunk at most.
      EXPECT_LE(most, kBound + 64 * 1024 + text.size());
      sink.Open();
      Logger::Helper::Drain();
      Log(LogLevel_Info, "later");  // written after the count of the dropped lines
      Logger::Helper::Drain();
      const std::size_t kept = sink.Count("long ");
      EXPECT_GT(kept, 0u);
      EXPECT_LT(kept, kBound / text.size());
      EXPECT_EQ(sink.Count("The logger dropped " + std::to_string(kLines - kept) +
                           " log lines: they came while its queue was full (a log that could not keep up)"),
                1u);
    }
    Logger::Helper::Release(std::move(logger));
  }
}

TEST_F(LoggerTest, FailingSinkOrTaskDoesNotStopTheThread) {
  auto logger = Logger::Helper::GetInstance();
  auto records = std::make_shared<logtest::RecordSink>();
  auto bad = Logger::Helper::ConnectRecordSink([](LogLevel, const ptime&, uint64_t, const std::string&,
                                                  const std::string& m) {
    if (m == "boom") throw std::runtime_error("sink failed");
  });
  auto good = Logger::Helper::ConnectRecordSink([records](auto&&... a) { (*records)(a...); });
  Log(LogLevel_Info, "boom");
  Logger::Helper::Post([] { throw std::logic_error("task failed"); });
  Log(LogLevel_Info, "%1% %2%", 1);  // too few values
  Log(LogLevel_Info, "after");
  Logger::Helper::Release(std::move(logger));
  const auto got = records->Records();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, "after");
}

TEST_F(LoggerTest, NewLoggerAfterTheLastReleaseStartsAgain) {
  auto first = Logger::Helper::GetInstance();
  EXPECT_EQ(Logger::Helper::GetInstance(), first);
  EXPECT_EQ(Logger::Helper::TryGetInstance(), first);
  Logger::Helper::Release(first);
  Logger::Helper::Release(std::move(first));
  EXPECT_EQ(Logger::Helper::TryGetInstance(), nullptr);
  auto second = Logger::Helper::GetInstance();
  Logger::Helper::Release(std::move(second));
  int started = 0;
  for (const std::string& e : console_->Events()) started += e == "Logger started\n";
  EXPECT_EQ(started, 2);
}

TEST_F(LoggerTest, LastReleaseOnTheLoggerThreadDetaches) {
  auto holder = std::make_shared<std::shared_ptr<Logger::Helper>>(Logger::Helper::GetInstance());
  std::atomic<bool> released{false};
  Logger::Helper::Post([holder, &released] {
    Logger::Helper::Release(std::move(*holder));  // the last holder, on the logger thread
    released = true;
  });
  for (int i = 0; i < 500 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(released.load());
  for (int i = 0; i < 500 && console_->Events().back() != "Logger exited\n"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(console_->Events().back(), "Logger exited\n");
  EXPECT_EQ(Logger::Helper::TryGetInstance(), nullptr);
}

// A flood of one line the console shows (notice, warning or error) is cut
// to a few lines a second and the number left out is written afterwards;
// other texts and levels below Notice pass untouched.
TEST_F(LoggerTest, RepeatsOfOneWarningAreCutAndCounted) {
  auto logger = Logger::Helper::GetInstance();
  auto records = std::make_shared<logtest::RecordSink>();
  boost::signals2::scoped_connection conn =
      Logger::Helper::ConnectRecordSink([records](auto&&... a) { (*records)(a...); });
  for (int i = 0; i < 20; ++i) {
    Log(LogLevel_Error, "Late datagram %1%", 7);
    LogLocal(LogLevel_Info, "Received %1%", 7);
    LogLocal(LogLevel_Notice, "Corrupt packet from %1%", std::string("127.0.0.1:5"));
  }
  Log(LogLevel_Warning, "Dropped %1%", 1);
  Logger::Helper::Release(std::move(logger));
  std::vector<std::string> errors;
  std::vector<std::string> notices;
  int infos = 0;
  for (const auto& record : records->Records()) {
    if (record.level == LogLevel_Error) errors.push_back(record.message);
    if (record.level == LogLevel_Notice) notices.push_back(record.message);
    if (record.level == LogLevel_Info) ++infos;
  }
  EXPECT_EQ(infos, 20);
  ASSERT_EQ(notices.size(), 6u);
  EXPECT_EQ(notices[4], "Corrupt packet from 127.0.0.1:5");
  EXPECT_EQ(notices[5], "Suppressed 15 repeats of \"Corrupt packet from 127.0.0.1:5\" within a second");
  EXPECT_EQ(errors, (std::vector<std::string>{"Late datagram 7", "Late datagram 7", "Late datagram 7",
                                              "Late datagram 7", "Late datagram 7",
                                              "Suppressed 15 repeats of \"Late datagram 7\" within a second"}));
  EXPECT_EQ(records->Records().back().message, errors.back()) << "the count comes after the flood";
  const std::vector<std::string> events = console_->Events();
  EXPECT_NE(std::find(events.begin(), events.end(), "Dropped 1"), events.end());
}

// Lines of one statement whose values change are no repeats: a host that
// starts a hundred programs within a second writes every start line. Past a
// hundred a second they are cut too, and counted under the format text.
TEST_F(LoggerTest, ChangingValuesPassUpToAHighRate) {
  auto logger = Logger::Helper::GetInstance();
  auto records = std::make_shared<logtest::RecordSink>();
  boost::signals2::scoped_connection conn =
      Logger::Helper::ConnectRecordSink([records](auto&&... a) { (*records)(a...); });
  const std::vector<std::string> programs = {"bridge_manager.jar", "adapter-1.jar", "adapter-2.jar",
                                             "adapter-3.jar",      "OrxStreamingServer.exe",
                                             "OrxSystemAdvisor.exe", "web_server.jar"};
  for (int i = 0; i < 100; ++i) {
    Log(LogLevel_Notice, "Process Created. Process ID: %1%  Path: %2% %3%", 4000 + i,
        programs[static_cast<std::size_t>(i) % programs.size()], "");
  }
  for (int i = 0; i < 130; ++i) LogLocal(LogLevel_Warning, "Queue of %1% is behind by %2%", "side", i);
  Logger::Helper::Release(std::move(logger));
  int started = 0;
  int behind = 0;
  std::vector<std::string> counts;
  for (const auto& record : records->Records()) {
    if (record.message.rfind("Process Created. Process ID: ", 0) == 0) ++started;
    if (record.message.rfind("Queue of side is behind by ", 0) == 0) ++behind;
    if (record.message.rfind("Suppressed ", 0) == 0) counts.push_back(record.message);
  }
  EXPECT_EQ(started, 100);
  EXPECT_EQ(behind, 100);
  EXPECT_EQ(counts, (std::vector<std::string>{
                        "Suppressed 30 repeats of \"Queue of %1% is behind by %2%\" within a second"}));
}

// The count of a flood is written once its second is over, without waiting
// for the next record or the logger's end.
TEST_F(LoggerTest, TheCountOfAFloodIsWrittenWhenNothingFollows) {
  auto logger = Logger::Helper::GetInstance();
  auto records = std::make_shared<logtest::RecordSink>();
  boost::signals2::scoped_connection conn =
      Logger::Helper::ConnectRecordSink([records](auto&&... a) { (*records)(a...); });
  for (int i = 0; i < 8; ++i) Log(LogLevel_Warning, "Late datagram %1%", 7);
  const auto counted = [&records] {
    for (const auto& record : records->Records()) {
      if (record.message == "Suppressed 3 repeats of \"Late datagram 7\" within a second") return true;
    }
    return false;
  };
  for (int i = 0; i < 300 && !counted(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(counted());
  Logger::Helper::Release(std::move(logger));
}

// A statement below every sink's level and the console's is not posted at
// all; lowering a level, or connecting a sink without one, brings it back,
// and disconnecting that sink lets the level rise again.
TEST_F(LoggerTest, StatementsNobodyTakesAreNotPosted) {
  auto logger = Logger::Helper::GetInstance();
  auto records = std::make_shared<logtest::RecordSink>();
  std::atomic<int> level{LogLevel_Warning};
  // The sink sees every record that was posted: it filters nothing itself.
  auto filtered = Logger::Helper::ConnectRecordSink([records](auto&&... a) { (*records)(a...); }, &level);
  EXPECT_FALSE(Logger::Helper::IsWanted(LogLevel_Info));
  EXPECT_TRUE(Logger::Helper::IsWanted(LogLevel_Notice)) << "the console echo takes Notice";
  Log(LogLevel_Info, "skipped %1%", 1);
  Log(LogLevel_Notice, "posted %1%", 2);
  level = LogLevel_Debug;
  Logger::Helper::RefreshWantedLevel();
  Log(LogLevel_Debug, "posted %1%", 3);
  LogLocal(LogLevel_Trace, "skipped %1%", 4);
  {
    boost::signals2::scoped_connection all = Logger::Helper::ConnectRecordSink([](auto&&...) {});
    LogLocal(LogLevel_Trace, "posted %1%", 5);
  }
  Logger::Helper::RefreshWantedLevel();
  Log(LogLevel_Trace, "skipped %1%", 6);
  Logger::Helper::Drain();
  filtered.disconnect();
  Logger::Helper::RefreshWantedLevel();
  Logger::Helper::Release(std::move(logger));
  std::vector<std::string> messages;
  for (const auto& record : records->Records()) messages.push_back(record.message);
  EXPECT_EQ(messages, (std::vector<std::string>{"posted 2", "posted 3", "posted 5"}));
}

}  // namespace
