// The way records travel from the posting threads to the logger thread:
// each thread's own channel, the order across threads, records larger than
// a chunk, statements made inside a statement, the sinks called directly.
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/signals2/connection.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Log.h"
#include "foundation/Logger.h"
#include "platform/Platform.h"
#include "tests/foundation/LogTestSupport.h"

namespace {

class LogChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console_ = std::make_shared<logtest::RecordingConsole>();
    Logger::Helper::SetConsole(console_);
    logger_ = Logger::Helper::GetInstance();
    records_ = std::make_shared<logtest::RecordSink>();
    connection_ = Logger::Helper::ConnectRecordSink([r = records_](auto&&... a) { (*r)(a...); });
  }
  void TearDown() override {
    if (logger_) Logger::Helper::Release(std::move(logger_));
    Logger::Helper::SetConsole(nullptr);
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    for (const logtest::Record& r : records_->Records()) out.push_back(r.message);
    return out;
  }

  std::shared_ptr<logtest::RecordingConsole> console_;
  std::shared_ptr<Logger::Helper> logger_;
  std::shared_ptr<logtest::RecordSink> records_;
  boost::signals2::scoped_connection connection_;
};

// Two threads take turns: each statement is made after the other thread's
// previous one returned, so the records must arrive strictly alternating
// although they travel in two channels.
TEST_F(LogChannelTest, StatementsOfThreadsTakingTurnsArriveInTheirOrder) {
  constexpr int kTurns = 2000;
  std::atomic<int> turn{0};
  auto player = [&turn](int parity) {
    for (int i = parity; i < kTurns; i += 2) {
      while (turn.load(std::memory_order_acquire) != i) {
      }
      LogLocal(LogLevel_Debug, "%1%", i);
      turn.store(i + 1, std::memory_order_release);
    }
  };
  std::thread even(player, 0);
  std::thread odd(player, 1);
  even.join();
  odd.join();
  Logger::Helper::Drain();
  const std::vector<std::string> got = Messages();
  ASSERT_EQ(got.size(), static_cast<size_t>(kTurns));
  for (int i = 0; i < kTurns; ++i) ASSERT_EQ(got[static_cast<size_t>(i)], std::to_string(i));
}

// Many threads, some short-lived, some logging in bursts: every record
// arrives, each thread's in its order and with its name.
TEST_F(LogChannelTest, EveryThreadsRecordsArriveInTheThreadsOrder) {
  constexpr int kThreads = 24;
  constexpr int kRecords = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      SetThreadName("T" + std::to_string(t));
      const int count = t % 3 == 0 ? 1 : kRecords;
      for (int i = 0; i < count; ++i) Log(LogLevel_Trace, "%1% %2%", t, i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  Logger::Helper::Drain();
  std::vector<int> next(kThreads, 0);
  std::size_t total = 0;
  for (const logtest::Record& r : records_->Records()) {
    const int t = std::stoi(r.message);
    const int i = std::stoi(r.message.substr(r.message.find(' ') + 1));
    ASSERT_EQ(r.threadName, "T" + std::to_string(t));
    ASSERT_EQ(i, next[static_cast<size_t>(t)]) << "thread " << t;
    ++next[static_cast<size_t>(t)];
    ++total;
  }
  EXPECT_EQ(total, static_cast<size_t>(kThreads / 3 + (kThreads - kThreads / 3) * kRecords));
}

// Texts of any length travel whole, also larger than the pieces the
// channels are made of, mixed with small records.
TEST_F(LogChannelTest, LongTextsArriveWhole) {
  const std::string big(200 * 1024, 'x');
  const std::string medium(5000, 'm');
  std::vector<std::string> want;
  for (int i = 0; i < 40; ++i) {
    const std::string& text = i % 10 == 9 ? big : medium;
    Log(LogLevel_Info, "%1%:%2%", i, text);
    want.push_back(std::to_string(i) + ":" + text);
    const std::string format = "copied %1% " + std::string(static_cast<size_t>(i) * 300, 'f');
    LogLocal(LogLevel_Info, format, i);
    want.push_back("copied " + std::to_string(i) + " " + std::string(static_cast<size_t>(i) * 300, 'f'));
  }
  Logger::Helper::Drain();
  EXPECT_EQ(Messages(), want);
}

// A value whose copy makes a statement of its own: both records arrive, the
// inner one (finished first) first.
struct LoudValue {
  LoudValue() = default;
  LoudValue(const LoudValue&) { Log(LogLevel_Info, "copying %1%", 7); }
  LoudValue(LoudValue&&) noexcept = default;
  friend std::ostream& operator<<(std::ostream& os, const LoudValue&) { return os << "loud"; }
};

TEST_F(LogChannelTest, AStatementInsideAStatementIsKept) {
  Log(LogLevel_Info, "before");
  Log(LogLevel_Info, "value %1%", LoudValue());
  Log(LogLevel_Info, "after");
  Logger::Helper::Drain();
  EXPECT_EQ(Messages(), (std::vector<std::string>{"before", "copying 7", "value loud", "after"}));
}

TEST_F(LogChannelTest, FormatTextsOfEveryShape) {
  const std::string text = "tx";
  Log(LogLevel_Info, "%2% before %1%", 1, text);
  Log(LogLevel_Info, "%1%-%1%", 7);
  Log(LogLevel_Info, "100%% of %1%", 3);
  Log(LogLevel_Info, "only %2%", 1, 2);
  Log(LogLevel_Info, "%1%%2%", "a", "b");
  Log(LogLevel_Info, "none");
  Log(LogLevel_Info, "%1%", text);  // the same literal again: kept parsed
  Log(LogLevel_Info, "%1%", 2.5);
  Log(LogLevel_Info, std::string("%1% and %2%"), true, 'c');
  const char* nothing = nullptr;
  Log(LogLevel_Info, "[%1%]", nothing);
  Logger::Helper::Drain();
  EXPECT_EQ(Messages(), (std::vector<std::string>{"tx before 1", "7-7", "100% of 3", "only 2", "ab", "none", "tx",
                                                  "2.5", "true and c", "[]"}));
}

// The wall-clock time of a record is that of its statement, worked out on
// the logger thread from the statement's steady reading.
TEST_F(LogChannelTest, TheWallClockTimeIsThatOfTheStatement) {
  const int64_t before = platform::UtcNowMicros();
  Log(LogLevel_Info, "now");
  const int64_t after = platform::UtcNowMicros();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Logger::Helper::Drain();
  const auto got = records_->Records();
  ASSERT_EQ(got.size(), 1u);
  const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
  const int64_t micros = (got[0].utcTime - epoch).total_microseconds();
  // Good to a few microseconds (the clock pair, a slewing clock); far from
  // the 20 ms the logger thread wrote it later.
  EXPECT_GE(micros, before - 100);
  EXPECT_LE(micros, after + 100);
}

// The sinks are called without the signal library; a disconnected one is
// never called again, and a slot tracking an object ends with it.
TEST_F(LogChannelTest, DisconnectedAndExpiredSinksAreNotCalled) {
  auto first = std::make_shared<std::atomic<int>>(0);
  auto tracked = std::make_shared<std::atomic<int>>(0);
  auto owner = std::make_shared<int>(0);
  boost::signals2::connection c1 = Logger::Helper::ConnectRecordSink([first](auto&&...) { ++*first; });
  Logger::RecordSignal::slot_type slot([tracked](auto&&...) { ++*tracked; });
  slot.track_foreign(owner);
  boost::signals2::scoped_connection c2 = Logger::Helper::ConnectRecordSink(slot);
  Log(LogLevel_Info, "one");
  Logger::Helper::Drain();
  c1.disconnect();
  owner.reset();
  Log(LogLevel_Info, "two");
  Logger::Helper::Drain();
  EXPECT_EQ(first->load(), 1);
  EXPECT_EQ(tracked->load(), 1);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"one", "two"}));
}

// A task that the logger thread posts after the last holder let go is not
// run, and what it holds is let go at once.
TEST_F(LogChannelTest, TasksPostedAfterTheStopAreDroppedAtOnce) {
  auto gate = std::make_shared<std::atomic<bool>>(false);
  auto token = std::make_shared<int>(0);
  auto ran = std::make_shared<std::atomic<bool>>(false);
  Logger::Helper::Post([gate] {
    while (!gate->load()) std::this_thread::yield();
  });
  Logger::Helper::Post([token, ran] { Logger::Helper::Post([token, ran] { *ran = true; }); });
  std::thread releaser([this] { Logger::Helper::Release(std::move(logger_)); });
  // The stop has begun once no sink can be connected any more.
  for (;;) {
    boost::signals2::scoped_connection probe = Logger::Helper::ConnectRecordSink([](auto&&...) {});
    if (!probe.connected()) break;
    std::this_thread::yield();
  }
  gate->store(true);
  releaser.join();
  EXPECT_FALSE(ran->load());
  EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
