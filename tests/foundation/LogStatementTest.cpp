/*
 * Tests how log statements turn values into text and carry them to the sinks. The first two tests
 * call `Format` directly through `Render`, with one table row for each kind of value and the
 * errors for mismatched counts. The fixture tests then start a real logger with a recording
 * console and sinks on both the record and broadcast signals. They check four things: values and
 * format texts are copied when the statement runs; thread names and steady times belong to the
 * statement; repeated lines are cut and counted; and a statement made with no logger is lost.
 */
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>
#include <boost/uuid/nil_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/Logger.h"
#include "foundation/ThreadUtil.h"
#include "tests/foundation/LogTestSupport.h"

namespace {

// It has no `operator<<`, so rendering falls back to the qualified type name with the numeric
// value, as the table row expects.
enum class Colour { Red = 1 };  // no printer of its own

// Feeds the values into one `Format` left to right with a fold over `operator%`, then returns the
// finished text; a count that does not fit the placeholders throws from `boost::io`.
template <class... A>
std::string Render(const std::string& text, const A&... values) {
  Format f(text);
  ((f % values), ...);
  return f.str();
}

// Byte i is `0x10 + i * 0x11`, so the bytes run 0x10, 0x21, 0x32 and so on; for i = 15 the sum
// 0x10F is cut to 0x0F by the cast, which gives the trailing "0f" in the expected text.
boost::uuids::uuid SampleUuid() {
  boost::uuids::uuid u{};
  for (int i = 0; i < 16; ++i) u.data[i] = static_cast<uint8_t>(0x10 + i * 0x11);
  return u;
}

// Each row renders inside a lambda, so its values are built only when the row runs, under its own
// trace name.
TEST(LogStatementTest, ValuesRenderAsTheTableSays) {
  const auto v4 = boost::asio::ip::make_address("10.1.2.3");
  const auto v6 = boost::asio::ip::make_address("fe80::1");
  struct Case {
    const char* name;
    std::function<std::string()> render;
    std::string want;
  };
  // The error code row takes its expected text from the library's own `message()`, so it holds for
  // any platform's wording. 8-bit integers must print as numbers, not characters, and doubles use
  // six significant digits (2/3 gives 0.666667).
  const Case cases[] = {
      {"text", [] { return Render("[%1%]", std::string("a  b\r\n")); }, "[a  b\r\n]"},
      {"C text", [] { return Render("%1%", "plain"); }, "plain"},
      {"wide text as UTF-8", [] { return Render("%1%", std::wstring(L"gr\u00fc\u00df \u20ac")); },
       "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC"},
      {"bool", [] { return Render("%1% %2%", true, false); }, "true false"},
      {"16-bit", [] { return Render("%1%", int16_t{-32768}); }, "-32768"},
      {"32-bit unsigned", [] { return Render("%1%", uint32_t{4294967295u}); }, "4294967295"},
      {"64-bit", [] { return Render("%1%", int64_t{-9000000000LL}); }, "-9000000000"},
      {"8-bit integers print as numbers", [] { return Render("%1% %2%", int8_t{-5}, uint8_t{200}); }, "-5 200"},
      {"double", [] { return Render("%1% %2% %3%", 1.5, 1e20, 2.0 / 3.0); }, "1.5 1e+20 0.666667"},
      {"level", [] { return Render("%1%", LogLevel_Warning); }, "LogLevel_Warning"},
      {"level out of range", [] { return Render("%1% %2%", static_cast<LogLevel>(8), static_cast<LogLevel>(-1)); },
       "LogLevel(8) LogLevel(-1)"},
      {"IPv4 address", [v4] { return Render("%1%", v4); }, "10.1.2.3"},
      {"IPv4 endpoint", [v4] { return Render("%1%", boost::asio::ip::udp::endpoint(v4, 7999)); }, "10.1.2.3:7999"},
      {"IPv6 endpoint", [v6] { return Render("%1%", boost::asio::ip::udp::endpoint(v6, 8000)); }, "[fe80::1]:8000"},
      {"error code", [] { return Render("%1%", boost::system::error_code(boost::system::errc::connection_refused,
                                                                       boost::system::generic_category())); },
       boost::system::error_code(boost::system::errc::connection_refused, boost::system::generic_category())
           .message()},
      {"exception", [] { return Render("%1%", std::runtime_error("bind: address in use")); },
       "bind: address in use"},
      {"UUID", [] { return Render("%1%", SampleUuid()); }, "10213243-5465-7687-98a9-bacbdcedfe0f"},
      {"shared UUID", [] { return Render("%1%", std::make_shared<boost::uuids::uuid>(SampleUuid())); },
       "10213243-5465-7687-98a9-bacbdcedfe0f"},
      {"null shared UUID", [] { return Render("%1%", std::shared_ptr<boost::uuids::uuid>()); },
       "std::shared_ptr<boost::uuids::uuid>(nullptr)"},
      {"enumeration without printer", [] { return Render("%1%", Colour::Red); }, "(anonymous namespace)::Colour(1)"},
      {"no values, no placeholder", [] { return Render("Logger started"); }, "Logger started"},
      {"one value twice", [] { return Render("%1%-%1%", 7); }, "7-7"},
      {"literal percent", [] { return Render("100%% of %1%", 3); }, "100% of 3"},
      {"unused value", [] { return Render("%2%", 1, 2); }, "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.render(), c.want);
  }
}

// A value past the highest placeholder throws `too_many_args`, while an unused lower one is
// accepted, as the "%2%" row with 1, 2 shows.
TEST(LogStatementTest, FormatReportsMismatchedValues) {
  EXPECT_THROW(Render("%1%"), boost::io::too_few_args);
  EXPECT_THROW(Render("%1%", 1, 2), boost::io::too_many_args);
  Format f("x %1% y");
  f % 5;
  EXPECT_STREQ(f.c_str(), "x 5 y");
  // After `c_str`, `str` must give the same text.
  EXPECT_EQ(f.str(), "x 5 y");  // computed once, then kept
}

// The console is swapped in before `GetInstance`, so the logger's own lines land in the recording
// as well.
class LogStatementFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    console_ = std::make_shared<logtest::RecordingConsole>();
    Logger::Helper::SetConsole(console_);
    logger_ = Logger::Helper::GetInstance();
    records_ = std::make_shared<logtest::RecordSink>();
    broadcast_ = std::make_shared<logtest::RecordSink>();
    recordConn_ = Logger::Helper::ConnectRecordSink([r = records_](auto&&... a) { (*r)(a...); });
    broadcastConn_ = Logger::Helper::ConnectBroadcastSink([r = broadcast_](auto&&... a) { (*r)(a...); });
  }
  // Releases only if the test did not already call `Stop`, which moves `logger_` out.
  void TearDown() override {
    if (logger_) Logger::Helper::Release(std::move(logger_));
    Logger::Helper::SetConsole(nullptr);
  }
  // Releasing the last holder drains every queued record, so the sinks can be read right after
  // this returns.
  void Stop() { Logger::Helper::Release(std::move(logger_)); }

  std::shared_ptr<logtest::RecordingConsole> console_;
  std::shared_ptr<Logger::Helper> logger_;
  std::shared_ptr<logtest::RecordSink> records_;
  std::shared_ptr<logtest::RecordSink> broadcast_;
  boost::signals2::scoped_connection recordConn_;
  boost::signals2::scoped_connection broadcastConn_;
};

// The string and the buffer are changed after the statement returns; the record must still show
// their earlier contents.
TEST_F(LogStatementFixture, ValuesAreCopiedWhenTheStatementRuns) {
  std::string text = "before";
  char buffer[] = "c-text";
  Log(LogLevel_Info, "%1% %2%", text, static_cast<const char*>(buffer));
  text = "after";
  buffer[0] = 'X';
  Stop();
  const auto records = records_->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "before c-text");
}

// A format text in a character buffer is copied by the statement: the
// logger thread, held back here until the buffer has been overwritten, must
// still format the text as it was.
TEST_F(LogStatementFixture, AFormatTextInABufferIsCopied) {
  auto gate = std::make_shared<std::promise<void>>();
  // This task blocks the logger thread until the gate is set, so both statements below sit in the
  // queue while the buffer is overwritten twice.
  Logger::Helper::Post([opened = gate->get_future().share()] { opened.wait(); });
  char format[32] = "first %1%";
  Log(LogLevel_Info, format, 1);
  std::strcpy(format, "second %1%");
  // `LogLocal` takes the same copying path as `Log`.
  LogLocal(LogLevel_Info, format, 2);
  std::strcpy(format, "XXXXXXXXXXXXXX");
  gate->set_value();
  Stop();
  const auto records = records_->Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "first 1");
  EXPECT_EQ(records[1].message, "second 2");
}

// The first thread names itself twice, so the record must carry the latest name. The second thread
// never names itself, so its record must carry none, even if it got the first thread's id.
TEST_F(LogStatementFixture, ThreadNameAndTimesAreThoseOfTheStatement) {
  std::thread named([] {
    SetThreadName("Worker");
    SetThreadName("Service Thread");  // the second name replaces the first
    Log(LogLevel_Trace, "one");
    Log(LogLevel_Trace, "two");
  });
  named.join();
  std::thread unnamed([] { Log(LogLevel_Trace, "three"); });
  unnamed.join();
  Stop();
  const auto records = records_->Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].threadName, "Service Thread");
  EXPECT_EQ(records[2].threadName, "");  // even if the OS reused the finished thread's id
  // Both statements come from one thread in order, so their steady readings cannot go backwards.
  EXPECT_LE(records[0].steadyNs, records[1].steadyNs);
  // `Log` rather than `LogLocal` sends Trace records to the broadcast as well as to the records.
  EXPECT_EQ(broadcast_->Records().size(), 3u);  // Trace still reaches both signals
  // Trace is below the console's echo level, so no console event may contain the text.
  for (const std::string& e : console_->Events()) EXPECT_EQ(e.find("one"), std::string::npos);
}

// A notice repeated with the same values is a repeat, whatever kinds its
// values are; the same statement with one value changed is another line.
TEST_F(LogStatementFixture, RepeatsAreLinesWithTheSameValuesOfEveryKind) {
  // Each value kind must be compared by value when a repeat is found: a pointer and its pointee, a
  // wide text and its UTF-8 form.
  const auto id = std::make_shared<boost::uuids::uuid>(SampleUuid());
  struct Case {
    const char* name;
    std::function<void(bool)> log;  // the first or the second line
    std::string first, second;
  };
  const Case cases[] = {
      {"text", [](bool b) { Log(LogLevel_Notice, "text %1%", std::string(b ? "a" : "b")); }, "text a", "text b"},
      {"C text", [](bool b) { Log(LogLevel_Notice, "C text %1%", b ? "a" : "ab"); }, "C text a", "C text ab"},
      {"wide text", [](bool b) { LogLocal(LogLevel_Notice, "wide %1%", std::wstring(b ? L"\u00fc" : L"u")); },
       "wide \xC3\xBC", "wide u"},
      {"numbers", [](bool b) { Log(LogLevel_Warning, "numbers %1% %2%", 7, b ? -1 : 1); }, "numbers 7 -1",
       "numbers 7 1"},
      {"bool", [](bool b) { Log(LogLevel_Error, "bool %1%", b); }, "bool true", "bool false"},
      {"double", [](bool b) { Log(LogLevel_Notice, "double %1%", b ? 1.5 : 2.5); }, "double 1.5", "double 2.5"},
      {"enumeration", [](bool b) { Log(LogLevel_Notice, "level %1%", b ? LogLevel_Error : LogLevel_Fatal); },
       "level LogLevel_Error", "level LogLevel_Fatal"},
      {"uuid", [id](bool b) { Log(LogLevel_Notice, "uuid %1%", b ? *id : boost::uuids::nil_uuid()); },
       "uuid " + boost::uuids::to_string(SampleUuid()), "uuid 00000000-0000-0000-0000-000000000000"},
      {"shared pointer", [id](bool b) { Log(LogLevel_Notice, "pointer %1%", b ? id : nullptr); },
       "pointer " + boost::uuids::to_string(SampleUuid()), "pointer std::shared_ptr<boost::uuids::uuid>(nullptr)"},
  };
  // Seven equal lines, then two with one value changed: 5 of the seven are kept, 2 are cut and
  // counted once, and the two changed lines are a new line that passes whole.
  for (const Case& c : cases) {
    for (int i = 0; i < 7; ++i) c.log(true);
    for (int i = 0; i < 2; ++i) c.log(false);
  }
  Stop();
  const auto records = records_->Records();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int first = 0;
    int second = 0;
    int counts = 0;
    for (const auto& record : records) {
      first += record.message == c.first;
      second += record.message == c.second;
      // The count quotes the first line's text and gives the number cut, here 7 - 5 = 2.
      counts += record.message == "Suppressed 2 repeats of \"" + c.first + "\" within a second";
    }
    EXPECT_EQ(first, 5);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(counts, 1);
  }
}

// Before `GetInstance` the statement is thrown away and a sink cannot even connect. After it, the
// same sink connects, and releasing the only holder drains "kept" to it.
TEST(LogStatementNoLogger, StatementWithoutLoggerIsDropped) {
  Log(LogLevel_Error, "lost");
  auto records = std::make_shared<logtest::RecordSink>();
  EXPECT_FALSE(Logger::Helper::ConnectRecordSink([records](auto&&... a) { (*records)(a...); }).connected());
  auto logger = Logger::Helper::GetInstance();
  auto conn = Logger::Helper::ConnectRecordSink([records](auto&&... a) { (*records)(a...); });
  Log(LogLevel_Error, "kept");
  Logger::Helper::Release(std::move(logger));
  const auto got = records->Records();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, "kept");
}

}  // namespace
