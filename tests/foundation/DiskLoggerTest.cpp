#include "foundation/DiskLogger.h"

#include <gtest/gtest.h>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/CsvLogLine.h"
#include "foundation/Logger.h"
#include "platform/Platform.h"
#include "tests/foundation/LogTestSupport.h"
#include "tests/foundation/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace bpt = boost::posix_time;
using Orx::Common::DiskLogger;

const char kHeader[] = "Date,Timestamp,EpochTime,NanoTime,Log Level,Process,Thread,Message";

// Lifts the full-disk stand-in however the test ends.
struct ScopedWriteLimit {
  explicit ScopedWriteLimit(uint64_t bytes) { platform::LimitUnbufferedWritesForTest(bytes); }
  ~ScopedWriteLimit() { platform::LimitUnbufferedWritesForTest(std::nullopt); }
};

bpt::ptime At(int y, int mo, int d, int h, int mi, int s, int micros) {
  return bpt::ptime(boost::gregorian::date(y, mo, d), bpt::hours(h) + bpt::minutes(mi) + bpt::seconds(s) +
                                                          bpt::microseconds(micros));
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The last line of a file; the rotation tests' files are 100 MiB long.
std::string LastLine(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  const std::streamoff start = size > 4096 ? size - 4096 : 0;
  in.seekg(start);
  std::string tail(static_cast<std::size_t>(size - start), '\0');
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  if (!tail.empty() && tail.back() == '\n') tail.pop_back();
  const std::size_t lineStart = tail.rfind('\n');
  return lineStart == std::string::npos ? tail : tail.substr(lineStart + 1);
}

std::vector<std::string> Lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The disk logger's file and archives lie under the ProgramData folder; on
// Windows that is the machine's own, so every test uses a process name of
// its own and removes its files.
class DiskLoggerTest : public ::testing::Test {
 protected:
  DiskLoggerTest() {
    std::random_device random;
    process_ = std::string("dl_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
               std::to_string(random() % 100000);
    Logger::Helper::SetConsole(console_);
  }
  ~DiskLoggerTest() override {
    Logger::Helper::Drain();
    Logger::Helper::SetConsole(nullptr);
    std::error_code ec;
    fs::remove(DiskLogger::LogFilePath(process_), ec);
    for (int k = 0; k <= DiskLogger::kMaxArchives; ++k) fs::remove_all(DiskLogger::ArchivePath(process_, k), ec);
  }

  std::shared_ptr<DiskLogger> StartDiskLogger() {
    auto disk = std::make_shared<DiskLogger>();
    disk->Start(process_);
    return disk;
  }

  // Delivers one record on the logger thread, as a log statement would.
  static void Emit(LogLevel level, const std::string& message, const std::string& thread = "Test Thread",
                   bpt::ptime time = At(2024, 1, 31, 9, 5, 3, 42817), uint64_t steadyNs = 123) {
    Logger::Helper::Post([=] { Logger::Helper::Write(true, level, time, steadyNs, thread, message); });
    Logger::Helper::Drain();
  }

  // Also the records the disk logger posts while it writes a line.
  static void DrainAll() {
    for (int i = 0; i < 3; ++i) Logger::Helper::Drain();
  }

  fs::path LogFile() const { return DiskLogger::LogFilePath(process_); }
  std::string LogsFolder() const {
    const std::u8string folder = LogFile().parent_path().u8string();
    return std::string(folder.begin(), folder.end());
  }
  fs::path Archive(int k) const { return DiskLogger::ArchivePath(process_, k); }

  std::shared_ptr<logtest::RecordingConsole> console_ = std::make_shared<logtest::RecordingConsole>();
  orx_test::TempFolder programDataFolder_{"disklog"};
  orx_test::ScopedProgramData programData_{programDataFolder_.Path()};
  Logger::ScopedHolder logger_;
  std::string process_;
};

TEST_F(DiskLoggerTest, WritesTheDocumentedLine) {
  std::shared_ptr<DiskLogger> disk = StartDiskLogger();
  EXPECT_EQ(DiskLogger::GetInstance(), disk);
  EXPECT_EQ(disk->GetMinLevel(), LogLevel_Notice);
  Emit(LogLevel_Notice, "Launched streaming_server", "Main Thread");
  EXPECT_EQ(ReadFile(LogFile()), std::string(kHeader) + "\n2024/01/31,=\"09:05:03.042\",1706691903042,123,LogLevel_Notice," +
                                     process_ + ",Main Thread,Launched streaming_server\n");
}

TEST_F(DiskLoggerTest, ReadsBackWithPythonCsv) {
  std::shared_ptr<DiskLogger> disk = StartDiskLogger();
  struct Case {
    const char* name;
    LogLevel level;
    std::string thread;
    std::string message;
    bpt::ptime time;
  };
  const std::vector<Case> cases = {
      {"plain", LogLevel_Notice, "Main Thread", "Launched streaming_server", At(2024, 1, 31, 9, 5, 3, 42817)},
      {"comma", LogLevel_Warning, "Service Thread", "a, b", At(2025, 12, 31, 23, 59, 59, 999999)},
      {"quotes", LogLevel_Error, "say \"hi\"", "He said \"no\"", At(2000, 2, 29, 12, 0, 0, 1000)},
      {"line feed", LogLevel_Fatal, "Logger Thread", "two\nlines", At(1999, 7, 4, 1, 2, 3, 4000)},
      {"carriage return", LogLevel_Notice, "a,b", "cr\rhere", At(2030, 6, 15, 18, 30, 0, 500)},
      {"999 us after midnight", LogLevel_Notice, "", "midnight", At(2024, 1, 31, 0, 0, 0, 999)},
  };
  Emit(LogLevel_Info, "below the minimum level");
  for (const Case& c : cases) Emit(c.level, c.message, c.thread, c.time, 7);
  Emit(LogLevel_Debug, "below the minimum level");

  ORX_SKIP_WITHOUT("python3");
  std::string output;
  ASSERT_TRUE(orx_test::RunCommand(orx_test::Quote(orx_test::Python3()) + " " +
                                       orx_test::Quote(orx_test::OracleScript("csv_rows.py")) + " " +
                                       orx_test::Quote(LogFile().string()),
                                   &output))
      << output;
  boost::property_tree::ptree rows;
  std::istringstream json(output);
  boost::property_tree::read_json(json, rows);
  std::vector<std::vector<std::string>> table;
  for (const auto& row : rows) {
    table.emplace_back();
    for (const auto& field : row.second) table.back().push_back(field.second.data());
  }
  ASSERT_EQ(table.size(), cases.size() + 1);
  EXPECT_EQ(table[0], (std::vector<std::string>{"Date", "Timestamp", "EpochTime", "NanoTime", "Log Level", "Process",
                                                "Thread", "Message"}));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::vector<std::string>& row = table[i + 1];
    ASSERT_EQ(row.size(), 8u);
    // The Date and Timestamp columns agree with EpochTime, converted here by
    // the standard library's calendar rather than the logger's.
    const std::chrono::sys_time<std::chrono::milliseconds> epoch{std::chrono::milliseconds(std::stoll(row[2]))};
    const auto day = std::chrono::floor<std::chrono::days>(epoch);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss<std::chrono::milliseconds> tod{epoch - day};
    char date[16];
    char time[24];
    std::snprintf(date, sizeof date, "%04d/%02u/%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    std::snprintf(time, sizeof time, "=\"%02d:%02d:%02d.%03d\"", static_cast<int>(tod.hours().count()),
                  static_cast<int>(tod.minutes().count()), static_cast<int>(tod.seconds().count()),
                  static_cast<int>(tod.subseconds().count()));
    EXPECT_EQ(row[0], date);
    EXPECT_EQ(row[1], time);
    EXPECT_EQ(std::stoll(row[2]), (c.time - bpt::ptime(boost::gregorian::date(1970, 1, 1))).total_milliseconds());
    EXPECT_EQ(row[3], "7");
    EXPECT_EQ(row[4], LogLevelText(c.level));
    EXPECT_EQ(row[5], process_);
    EXPECT_EQ(row[6], c.thread);
    EXPECT_EQ(row[7], c.message);
  }
  EXPECT_EQ(table[6][1], "=\"00:00:00.000\"");
}

std::vector<std::vector<std::string>> PythonCsvRows(const fs::path& file) {
  std::string output;
  EXPECT_TRUE(orx_test::RunCommand(orx_test::Quote(orx_test::Python3()) + " " +
                                       orx_test::Quote(orx_test::OracleScript("csv_rows.py")) + " " +
                                       orx_test::Quote(file.string()),
                                   &output))
      << output;
  boost::property_tree::ptree rows;
  std::istringstream json(output);
  std::vector<std::vector<std::string>> table;
  try {
    boost::property_tree::read_json(json, rows);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what() << ": " << output;
    return table;
  }
  for (const auto& row : rows) {
    table.emplace_back();
    for (const auto& field : row.second) table.back().push_back(field.second.data());
  }
  return table;
}

// Text from outside (a service name taken from the bus) may hold any octets:
// the file stays UTF-8, each sequence that is not UTF-8 replaced as Python's
// own decoder replaces it, and a CSV reader takes every row.
TEST_F(DiskLoggerTest, TextThatIsNotUtf8IsWrittenAsValidUtf8) {
  std::shared_ptr<DiskLogger> disk = StartDiskLogger();
  struct Case {
    const char* name;
    std::string thread;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a mutated service name", "Service Thread", "ServiceName: text\xd2\xff\xff\xff == web_server"},
      {"a lone continuation and a comma", "T", "a\x80" "b, c"},
      {"an overlong form", "T", "slash \xC0\xAF"},
      {"an encoded surrogate", "T", "\xED\xA0\x80 high"},
      {"above U+10FFFF", "T", "\xF4\x90\x80\x80"},
      {"cut short at the end", "T", "smile \xF0\x9F\x98"},
      {"cut short before a quote", "T", "\xE6\x9D\"q\""},
      {"in the thread name", "th\xFEread", "plain"},
      {"valid text is kept", "Z\xC3\xBCrich", "\xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80 \xC3\xBC"},
  };
  for (const Case& c : cases) Emit(LogLevel_Notice, c.message, c.thread, At(2024, 1, 31, 9, 5, 3, 0), 7);

  ORX_SKIP_WITHOUT("python3");
  // What each text reads as: Python's decoding with replacement, of the octets given.
  const auto hex = [](const std::string& text) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) out += {kDigits[c >> 4], kDigits[c & 15]};
    return out.empty() ? std::string("''") : out;
  };
  std::string arguments;
  for (const Case& c : cases) arguments += " " + hex(c.thread) + " " + hex(c.message);
  std::string output;
  ASSERT_TRUE(orx_test::RunCommand(orx_test::Quote(orx_test::Python3()) + " " +
                                       orx_test::Quote(orx_test::OracleScript("replaced_utf8.py")) + arguments,
                                   &output))
      << output;
  boost::property_tree::ptree decoded;
  std::istringstream json(output);
  boost::property_tree::read_json(json, decoded);
  std::vector<std::string> want;
  for (const auto& text : decoded) want.push_back(text.second.data());
  ASSERT_EQ(want.size(), 2 * cases.size());

  // Python's csv reads the file as UTF-8, strictly: one octet that is not fails it.
  const std::vector<std::vector<std::string>> table = PythonCsvRows(LogFile());
  ASSERT_EQ(table.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::vector<std::string>& row = table[i + 1];
    ASSERT_EQ(row.size(), 8u);
    EXPECT_EQ(row[6], want[2 * i]);
    EXPECT_EQ(row[7], want[2 * i + 1]);
  }
  EXPECT_EQ(table[9][7], cases[8].message) << "valid text is unchanged";
  EXPECT_EQ(table[1][7], "ServiceName: text\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD == web_server");
}

// A NUL or another control octet from outside (a bus message) is no text
// for a reader of the file: each is written as U+FFFD, as other octets that
// are not UTF-8 are; tab, line feed and carriage return are kept (quoted).
// A Process field that CSV would split is quoted as the others are.
TEST_F(DiskLoggerTest, ControlOctetsAreWrittenAsReplacementCharacters) {
  std::shared_ptr<DiskLogger> disk = StartDiskLogger();
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string message;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"a NUL", std::string("a\0b", 3), "a" + r + "b"},
      {"an escape sequence", "\x1B[31mred", r + "[31mred"},
      {"other C0 controls and DEL", "\x01\x08\x0B\x0C\x1F\x7F.", r + r + r + r + r + r + "."},
      {"tab, line feed and carriage return are kept", "a\tb\nc\rd", "a\tb\nc\rd"},
      {"a control beside a bad sequence", std::string("\0\xFF", 2), r + r},
      {"plain text of seventeen octets",
       "abcdefghijklmnopq", "abcdefghijklmnopq"},
  };
  for (const Case& c : cases) Emit(LogLevel_Notice, c.message, "T\x07hread", At(2024, 1, 31, 9, 5, 3, 0), 7);
  const std::string file = ReadFile(LogFile());
  for (char c = 0; c < 0x20; ++c) {
    if (c != '\n' && c != '\r' && c != '\t') EXPECT_EQ(file.find(c), std::string::npos) << int(c);
  }
  EXPECT_EQ(file.find('\x7F'), std::string::npos);
  // Every length, each octet class at each place of a sixteen-octet step.
  Orx::Common::CsvLogLine line;
  for (std::size_t length = 0; length <= 33; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const char odd : {'\0', '\x1F', '\x7F', '"', ',', '\x80'}) {
        std::string text(length, 'a');
        text[at] = odd;
        const std::string written(line.Format("p,q", LogLevel_Notice, At(2024, 1, 31, 9, 5, 3, 0), 7, "t", text));
        const std::string tail = written.substr(written.find(",LogLevel_Notice,") + 17);
        SCOPED_TRACE(std::to_string(length) + " " + std::to_string(at) + " " + std::to_string(int(odd)));
        ASSERT_EQ(tail.rfind("\"p,q\",t,", 0), 0u) << tail;
        const std::string field = tail.substr(8, tail.size() - 9);
        if (odd == '"' || odd == ',') {
          EXPECT_EQ(field, "\"" + std::string(text).replace(at, 1, odd == '"' ? "\"\"" : ",") + "\"");
        } else {
          EXPECT_EQ(field, std::string(text).replace(at, 1, r));
        }
      }
    }
  }
  ORX_SKIP_WITHOUT("python3");
  const std::vector<std::vector<std::string>> table = PythonCsvRows(LogFile());
  ASSERT_EQ(table.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_EQ(table[i + 1].size(), 8u);
    EXPECT_EQ(table[i + 1][6], "T" + r + "hread");
    EXPECT_EQ(table[i + 1][7], cases[i].want);
  }
}

// Lines of one second share their date and time texts; each line must still
// show its own time, also around 1970 and for a time that is not one.
TEST_F(DiskLoggerTest, TimeColumnsOfConsecutiveAndUnusualTimes) {
  std::shared_ptr<DiskLogger> disk = StartDiskLogger();
  struct Case {
    const char* name;
    bpt::ptime time;
    const char* columns;  // Date, Timestamp and EpochTime
  };
  const std::vector<Case> cases = {
      {"first of a second", At(2024, 1, 31, 9, 5, 3, 42817), "2024/01/31,=\"09:05:03.042\",1706691903042"},
      {"same second", At(2024, 1, 31, 9, 5, 3, 999999), "2024/01/31,=\"09:05:03.999\",1706691903999"},
      {"next second", At(2024, 1, 31, 9, 5, 4, 7000), "2024/01/31,=\"09:05:04.007\",1706691904007"},
      {"back again", At(2024, 1, 31, 9, 5, 3, 1000), "2024/01/31,=\"09:05:03.001\",1706691903001"},
      {"next day", At(2024, 2, 1, 9, 5, 3, 1000), "2024/02/01,=\"09:05:03.001\",1706778303001"},
      {"first second of 1970", At(1970, 1, 1, 0, 0, 0, 500000), "1970/01/01,=\"00:00:00.500\",500"},
      {"second second of 1970", At(1970, 1, 1, 0, 0, 1, 5000), "1970/01/01,=\"00:00:01.005\",1005"},
      {"before 1970", At(1969, 12, 31, 23, 59, 59, 250000), "1969/12/31,=\"23:59:59.250\",-750"},
      {"not a time", bpt::ptime(boost::date_time::not_a_date_time), "1970/01/01,=\"00:00:00.000\",0"},
  };
  for (const Case& c : cases) Emit(LogLevel_Notice, c.name, "T", c.time, 5);
  const std::vector<std::string> lines = Lines(LogFile());
  ASSERT_EQ(lines.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(lines[i + 1], std::string(cases[i].columns) + ",5,LogLevel_Notice," + process_ + ",T," + cases[i].name);
  }
}

TEST_F(DiskLoggerTest, LongMessageWithQuotesThenShortLine) {
  std::shared_ptr<DiskLogger> disk = StartDiskLogger();
  const std::string longMessage = std::string(100000, '"') + "end";
  Emit(LogLevel_Notice, longMessage, "T", At(2024, 1, 31, 9, 5, 3, 0), 5);
  Emit(LogLevel_Notice, "short", "T", At(2024, 1, 31, 9, 5, 3, 0), 5);
  const std::vector<std::string> lines = Lines(LogFile());
  ASSERT_EQ(lines.size(), 3u);
  const std::string prefix = "2024/01/31,=\"09:05:03.000\",1706691903000,5,LogLevel_Notice," + process_ + ",T,";
  EXPECT_EQ(lines[1], prefix + "\"" + std::string(200000, '"') + "end\"");
  EXPECT_EQ(lines[2], prefix + "short");
}

TEST_F(DiskLoggerTest, MinimumLevel) {
  struct Case {
    const char* name;
    LogLevel minimum;
    int written;  // of one record per level 0..7
  };
  const Case cases[] = {{"default", LogLevel_Notice, 5}, {"trace", LogLevel_Trace, 8}, {"off", LogLevel_Off, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<DiskLogger> disk = StartDiskLogger();
    disk->SetMinLevel(c.minimum);
    EXPECT_EQ(disk->GetMinLevel(), c.minimum);
    for (int level = 0; level <= 7; ++level) Emit(static_cast<LogLevel>(level), "level " + std::to_string(level));
    const std::vector<std::string> lines = Lines(LogFile());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.written + 1));
    EXPECT_NE(lines.back().find("level 7"), std::string::npos);
    disk.reset();
    fs::remove(LogFile());
  }
}

TEST_F(DiskLoggerTest, ExistingFileIsAppendedWithoutHeader) {
  {
    std::shared_ptr<DiskLogger> disk = StartDiskLogger();
    Emit(LogLevel_Notice, "first run");
  }
  EXPECT_FALSE(DiskLogger::GetInstance());
  Emit(LogLevel_Notice, "nobody writes this");
  {
    std::shared_ptr<DiskLogger> disk = StartDiskLogger();
    Emit(LogLevel_Notice, "second run");
  }
  const std::vector<std::string> lines = Lines(LogFile());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], kHeader);
  EXPECT_NE(lines[1].find("first run"), std::string::npos);
  EXPECT_NE(lines[2].find("second run"), std::string::npos);
}

TEST_F(DiskLoggerTest, FailedOpenIsTriedAgainOnTheNextLine) {
  // A plain file where the "Logs" folder belongs makes the open fail.
  const fs::path logs = LogFile().parent_path();
  std::error_code ec;
  fs::create_directories(logs.parent_path(), ec);
  const bool logsExisted = fs::exists(logs);
  if (logsExisted) GTEST_SKIP() << "the shared Logs folder exists already on this machine";
  std::ofstream(logs) << "not a folder";
  std::shared_ptr<DiskLogger> disk = StartDiskLogger();
  for (int i = 0; i < 3; ++i) Emit(LogLevel_Notice, "lost");
  DrainAll();
  // Said once, with the folder and the reason; the lines (and that one) are counted.
  const std::vector<std::string> errors = console_->Starting("The disk log cannot write to " + LogsFolder() + ": ");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find(". Its lines are lost until it can."), std::string::npos) << errors[0];
  EXPECT_GT(errors[0].size(), ("The disk log cannot write to " + LogsFolder() + ": . Its lines are lost until it can.").size())
      << "a reason";
  fs::remove(logs);
  Emit(LogLevel_Notice, "kept");
  DrainAll();
  const std::string again = "The disk log writes to " + LogsFolder() + " again; lines lost: 4";
  // The count first: it lasts only once it is in the file.
  const std::vector<std::string> lines = Lines(LogFile());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], kHeader);
  EXPECT_NE(lines[1].find(",LogLevel_Warning," + process_ + ",Logger Thread," + again), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("kept"), std::string::npos);
  EXPECT_EQ(console_->Starting(again).size(), 1u);
  EXPECT_EQ(console_->Starting("The disk log cannot write to ").size(), 1u);
}

// A full disk takes what fits of a line; the file keeps whole lines only,
// the failure is said once and the lines lost are counted when lines can be
// written again.
TEST_F(DiskLoggerTest, AFullDiskLeavesWholeLinesAndCountsTheLost) {
  const std::string noSpace = std::make_error_code(std::errc::no_space_on_device).message();
  const std::string cannot =
      "The disk log cannot write to " + LogsFolder() + ": " + noSpace + ". Its lines are lost until it can.";
  const auto again = [this](int lost) {
    return "The disk log writes to " + LogsFolder() + " again; lines lost: " + std::to_string(lost);
  };
  std::shared_ptr<DiskLogger> disk = StartDiskLogger();
  {
    ScopedWriteLimit full(20);  // part of the header fits
    Emit(LogLevel_Notice, "not even the header fits");
    DrainAll();
    EXPECT_EQ(ReadFile(LogFile()), "");
  }
  Emit(LogLevel_Notice, "written");
  DrainAll();
  const std::string before = ReadFile(LogFile());
  {
    ScopedWriteLimit full(40);  // part of the next line fits
    Emit(LogLevel_Notice, "a line longer than what is left on the disk");
    Emit(LogLevel_Error, "also lost");
    DrainAll();
    EXPECT_EQ(ReadFile(LogFile()), before);
  }
  Emit(LogLevel_Notice, "written again");
  DrainAll();
  // The count goes into the file before the first line written again, so
  // that it cannot be lost after it; the console's copy is not written twice.
  const std::vector<std::string> lines = Lines(LogFile());
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], kHeader);
  EXPECT_NE(lines[1].find(again(2)), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(",written"), std::string::npos);
  EXPECT_NE(lines[3].find(again(3)), std::string::npos) << lines[3];
  EXPECT_NE(lines[4].find(",written again"), std::string::npos);
  // Said once for each time the disk became full.
  EXPECT_EQ(console_->Starting("The disk log cannot write to "), (std::vector<std::string>{cannot, cannot}));
  EXPECT_EQ(console_->Starting("The disk log writes to "), (std::vector<std::string>{again(2), again(3)}));
}

// Whatever the folder takes and when, every line lost is counted once, and
// the counts reach the file: those written again ("lines lost: N"), and
// what is still owed at the end ("ends with N"), which the console and the
// bus log get as well. The budgets leave room for a line but not the count
// after it, for the count but not the line, and nothing.
TEST_F(DiskLoggerTest, EveryLostLineIsCountedOnceInTheFile) {
  const uint64_t kBudgets[] = {0, 40, 120, 150, 180, 210, 260, 330, 0, 400, 90, 0};
  std::shared_ptr<DiskLogger> disk = StartDiskLogger();
  int emitted = 0;
  for (const uint64_t budget : kBudgets) {
    ScopedWriteLimit limit(budget);
    for (int i = 0; i < 3; ++i) Emit(LogLevel_Notice, "line " + std::to_string(emitted++) + " " + std::string(40, 'x'));
    DrainAll();
  }
  {
    ScopedWriteLimit full(0);
    Emit(LogLevel_Notice, "lost at the end");
    ++emitted;
    DrainAll();
  }
  disk->Finish();
  // The disk log's own Errors ("cannot write") are lines too.
  const int posted = emitted + static_cast<int>(console_->Starting("The disk log cannot write to ").size());
  int inFile = 0;
  uint64_t counted = 0;
  const auto countAfter = [](const std::string& line, const std::string& marker) -> uint64_t {
    const std::size_t at = line.find(marker);
    return at == std::string::npos ? 0 : std::stoull(line.substr(at + marker.size()));
  };
  const std::vector<std::string> lines = Lines(LogFile());
  ASSERT_FALSE(lines.empty());
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const uint64_t again = countAfter(lines[i], " again; lines lost: ");
    const uint64_t atEnd = countAfter(lines[i], "The disk log ends with ");
    counted += again + atEnd;
    if (again == 0 && atEnd == 0) ++inFile;
  }
  EXPECT_EQ(counted, static_cast<uint64_t>(posted - inFile)) << ReadFile(LogFile());
  EXPECT_LT(inFile, emitted) << "some lines were lost";
  // The end's count reached the console too, with its figure.
  const std::vector<std::string> atEnd = console_->Starting("The disk log ends with ");
  ASSERT_EQ(atEnd.size(), 1u);
  EXPECT_NE(ReadFile(LogFile()).find(atEnd[0]), std::string::npos) << "the file could take it at the end";
}

// A folder full until the process ends: the lines lost appear as a number
// on the console (and the bus log), since the file cannot take it.
TEST_F(DiskLoggerTest, LinesLostUntilTheEndAreCountedAtTheEnd) {
  std::shared_ptr<DiskLogger> disk = StartDiskLogger();
  Emit(LogLevel_Notice, "written");
  DrainAll();
  const std::string before = ReadFile(LogFile());
  ScopedWriteLimit full(0);
  for (int i = 0; i < 5; ++i) Emit(LogLevel_Notice, "lost");
  disk->Finish();
  // Five lines and the Error saying that the folder takes none.
  EXPECT_EQ(console_->Starting("The disk log ends with "),
            (std::vector<std::string>{"The disk log ends with 6 lines that it could not write to " + LogsFolder() +
                                      "; they are lost"}));
  EXPECT_EQ(ReadFile(LogFile()), before);
  // Nothing is written after the end, nor counted twice.
  Emit(LogLevel_Notice, "after the end");
  disk.reset();
  DrainAll();
  EXPECT_EQ(console_->Starting("The disk log ends with ").size(), 1u);
}

TEST_F(DiskLoggerTest, FileRemovedWhileOpenIsMadeAgainWithHeader) {
  struct Case {
    const char* name;
    bool withFolder;  // the "Logs" folder goes too
  };
  std::shared_ptr<DiskLogger> disk = StartDiskLogger();
  uint64_t steadyNs = 123;
  for (const Case& c : {Case{"the file", false}, Case{"the Logs folder", true}}) {
    SCOPED_TRACE(c.name);
    Emit(LogLevel_Notice, "before", "Test Thread", At(2024, 1, 31, 9, 5, 3, 0), steadyNs);
    std::error_code ec;
    if (c.withFolder) {
      fs::remove_all(LogFile().parent_path(), ec);
    } else {
      fs::remove(LogFile(), ec);
    }
    if (fs::exists(LogFile())) GTEST_SKIP() << "an open file cannot be deleted on " << platform::OsName();
    // The file's status is read again once 250 ms of record time have passed.
    steadyNs += 250000000;
    Emit(LogLevel_Notice, "after", "Test Thread", At(2024, 1, 31, 9, 5, 4, 0), steadyNs);
    DrainAll();
    const std::vector<std::string> lines = Lines(LogFile());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], kHeader);
    EXPECT_NE(lines[1].find("after"), std::string::npos);
    // "before" went with the file: counted.
    const std::u8string file = LogFile().u8string();
    EXPECT_NE(lines[2].find(",LogLevel_Warning," + process_ + ",Logger Thread,The disk log found " +
                            std::string(file.begin(), file.end()) +
                            " archived or removed by another process; lines written to it just before that may "
                            "be lost: 1"),
              std::string::npos)
        << lines[2];
    steadyNs += 250000000;
  }
}

// Another writer of this name archives the file: it moves it aside and
// begins a new one at the path. The next look finds that the path names
// another file: the next line goes into the new file. The lines written to
// the old one are safe there while it lives, and counted when it is gone.
TEST_F(DiskLoggerTest, AFileReplacedAtItsPathIsLetGoAtTheNextLook) {
  struct Case {
    const char* name;
    bool asideRemoved;  // the other writer has archived and deleted it
    const char* counted;
  };
  uint64_t steadyNs = 123;
  for (const Case& c : {Case{"moved aside", false, nullptr}, Case{"moved aside and removed", true, "1"}}) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<DiskLogger> disk = StartDiskLogger();
    Emit(LogLevel_Notice, "into the old file", "Test Thread", At(2024, 1, 31, 9, 5, 3, 0), steadyNs);
    const fs::path aside = LogFile().parent_path() / "aside.csv";
    fs::rename(LogFile(), aside);
    std::ofstream(LogFile(), std::ios::binary) << kHeader << "\nthe other writer's line\n";
    if (c.asideRemoved) fs::remove(aside);
    if (c.asideRemoved && fs::exists(aside)) GTEST_SKIP() << "an open file cannot be deleted on " << platform::OsName();
    steadyNs += 250000000;
    Emit(LogLevel_Notice, "into the new file", "Test Thread", At(2024, 1, 31, 9, 5, 4, 0), steadyNs);
    DrainAll();
    std::vector<std::string> lines = Lines(LogFile());
    ASSERT_EQ(lines.size(), c.counted ? 4u : 3u);
    EXPECT_EQ(lines[0], kHeader);
    EXPECT_EQ(lines[1], "the other writer's line");
    EXPECT_NE(lines[2].find(",into the new file"), std::string::npos) << lines[2];
    if (c.counted) {
      EXPECT_NE(lines[3].find("archived or removed by another process; lines written to it just before that may "
                              "be lost: " + std::string(c.counted)),
                std::string::npos)
          << lines[3];
    } else {
      lines = Lines(aside);
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_NE(lines[1].find(",into the old file"), std::string::npos) << lines[1];
    }
    disk.reset();
    std::error_code ec;
    fs::remove(aside, ec);
    fs::remove(LogFile(), ec);
    steadyNs += 250000000;
  }
}

class DiskLoggerRotationTest : public DiskLoggerTest {
 protected:
  // A log file of `size` bytes: a header and a line, then a sparse tail.
  void MakeLogFile(uint64_t size) {
    {
      std::shared_ptr<DiskLogger> disk = StartDiskLogger();
      Emit(LogLevel_Notice, "the first line");
    }
    fs::resize_file(LogFile(), size);
  }

  static std::string Sha256Of(const std::string& commandLine) {
    std::string output;
    EXPECT_TRUE(orx_test::RunCommand(commandLine + " | " + orx_test::ShellTool("sha256sum"), &output)) << output;
    return output.substr(0, 64);
  }

  void ExpectArchiveHolds(int k, const std::string& sha256) {
    if (orx_test::ShellTool("gzip").empty() || orx_test::ShellTool("sha256sum").empty()) return;
    std::string output;
    EXPECT_TRUE(orx_test::RunCommand(orx_test::ShellTool("gzip") + " -t " + orx_test::Quote(Archive(k).string()),
                                     &output))
        << output;
    EXPECT_EQ(Sha256Of(orx_test::ShellTool("zcat") + " " + orx_test::Quote(Archive(k).string())), sha256);
  }

  std::string Sha256OfFile(const fs::path& file) {
    if (orx_test::ShellTool("sha256sum").empty()) return "";
    return Sha256Of("cat " + orx_test::Quote(file.string()));
  }
};

TEST_F(DiskLoggerRotationTest, RotatesOnceTheFileHasReachedTheLimit) {
  MakeLogFile(DiskLogger::kMaxFileSize - 1);
  std::shared_ptr<DiskLogger> disk = StartDiskLogger();
  Emit(LogLevel_Notice, "one byte below the limit: no rotation");
  EXPECT_FALSE(fs::exists(Archive(0)));
  const uint64_t size = fs::file_size(LogFile());
  EXPECT_GT(size, DiskLogger::kMaxFileSize);
  const std::string sha256 = Sha256OfFile(LogFile());

  Emit(LogLevel_Notice, "the file has reached the limit: rotation");
  ASSERT_TRUE(fs::exists(Archive(0)));
  EXPECT_FALSE(fs::exists(Archive(1)));
  const std::vector<std::string> lines = Lines(LogFile());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], kHeader);
  EXPECT_NE(lines[1].find("rotation"), std::string::npos);
  ORX_SKIP_WITHOUT("gzip");
  ExpectArchiveHolds(0, sha256);
}

TEST_F(DiskLoggerRotationTest, ArchivesMoveUpAndTheOldestGoes) {
  struct Case {
    const char* name;
    std::vector<int> present;
    std::vector<std::pair<int, int>> after;  // archive number, number it was before (-1: none)
  };
  const Case cases[] = {
      {"all ten", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}, {7, 6}, {8, 7}, {9, 8}}},
      {"a gap stops the chain", {0, 1, 3}, {{1, 0}, {2, 1}, {3, 3}, {4, -1}}},
      {"none", {}, {{1, -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeLogFile(DiskLogger::kMaxFileSize);
    const std::string sha256 = Sha256OfFile(LogFile());
    for (int k : c.present) std::ofstream(Archive(k), std::ios::binary) << "archive " << k;
    std::shared_ptr<DiskLogger> disk = StartDiskLogger();
    Emit(LogLevel_Notice, "rotate");
    DrainAll();
    // The archive pushed out of the chain is named.
    const std::u8string dropped = Archive(DiskLogger::kMaxArchives - 1).u8string();
    EXPECT_EQ(console_->Starting("The disk log deletes its oldest archive "),
              c.present.size() == 10 ? std::vector<std::string>{"The disk log deletes its oldest archive " +
                                                                std::string(dropped.begin(), dropped.end()) +
                                                                " to make room for a newer one"}
                                     : std::vector<std::string>{});
    console_->Clear();
    for (const auto& [k, was] : c.after) {
      SCOPED_TRACE(k);
      if (was < 0) {
        EXPECT_FALSE(fs::exists(Archive(k)));
      } else {
        EXPECT_EQ(ReadFile(Archive(k)), "archive " + std::to_string(was));
      }
    }
    ExpectArchiveHolds(0, sha256);
    EXPECT_FALSE(fs::exists(Archive(10)));
    disk.reset();
    for (int k = 0; k < DiskLogger::kMaxArchives; ++k) fs::remove(Archive(k));
  }
}

TEST_F(DiskLoggerRotationTest, FailedShiftKeepsEveryLine) {
  MakeLogFile(DiskLogger::kMaxFileSize);
  for (int k = 0; k < 9; ++k) std::ofstream(Archive(k), std::ios::binary) << "archive " << k;
  // An archive 9 that cannot be deleted (a folder with something in it).
  fs::create_directories(Archive(9) / "held");
  std::shared_ptr<DiskLogger> disk = StartDiskLogger();
  // The disk logger's own lines carry the steady clock's time.
  const uint64_t start = platform::SteadyNowNs();
  Emit(LogLevel_Notice, "kept in the old file", "Test Thread", At(2024, 1, 31, 9, 5, 3, 0), start);
  DrainAll();
  for (int k = 0; k < 9; ++k) EXPECT_EQ(ReadFile(Archive(k)), "archive " + std::to_string(k));
  EXPECT_GT(fs::file_size(LogFile()), DiskLogger::kMaxFileSize);
  const std::u8string file = LogFile().u8string();
  const std::string cannot = "The disk log could not archive " + std::string(file.begin(), file.end()) + ": ";
  // The line, then why the file grows past the limit.
  EXPECT_NE(LastLine(LogFile()).find(cannot), std::string::npos) << LastLine(LogFile());
  EXPECT_EQ(console_->Starting(cannot).size(), 1u);

  // Tried again a minute later, failing again: not said again.
  const uint64_t minute = 61ull * 1000 * 1000 * 1000;
  Emit(LogLevel_Notice, "still kept", "Test Thread", At(2024, 1, 31, 9, 6, 4, 0), start + minute);
  DrainAll();
  EXPECT_NE(LastLine(LogFile()).find("still kept"), std::string::npos);
  EXPECT_EQ(console_->Starting(cannot).size(), 1u);

  fs::remove_all(Archive(9));
  Emit(LogLevel_Notice, "after the archive", "Test Thread", At(2024, 1, 31, 9, 7, 5, 0), start + 2 * minute);
  DrainAll();
  EXPECT_EQ(ReadFile(Archive(9)), "archive 8");
  EXPECT_EQ(console_->Starting("The disk log archives " + std::string(file.begin(), file.end()) + " again").size(), 1u);
  const std::vector<std::string> lines = Lines(LogFile());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[1].find("after the archive"), std::string::npos);
}

TEST(DiskLoggerQuoteFieldTest, QuotesOnlyWhatCsvNeedsQuoted) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "Main Thread", "Main Thread"},
      {"empty", "", ""},
      {"comma", "a,b", "\"a,b\""},
      {"quote", "say \"hi\"", "\"say \"\"hi\"\"\""},
      {"line feed", "one\ntwo", "\"one\ntwo\""},
      {"carriage return", "one\rtwo", "\"one\rtwo\""},
      {"only a quote", "\"", "\"\"\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DiskLogger::QuoteField(c.in), c.want);
  }
}

}  // namespace
