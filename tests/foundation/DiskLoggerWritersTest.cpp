// Two processes that write one log (a second instance of a service started
// by hand, two systems with one key), across several archives.

#include "foundation/DiskLogger.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <iostream>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/Log.h"
#include "foundation/Logger.h"
#include "platform/Platform.h"
#include "platform/Process.h"
#include "tests/foundation/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Orx::Common::DiskLogger;

constexpr int kWriters = 2;
constexpr int kLinesPerWriter = 3000;
constexpr uint64_t kFileSize = 160 * 1024;  // 2 x 3000 lines of about 200 bytes: 4 to 7 archives, of 10
// The parent sets these variables before launching each child, and a child that finds
// kWriterVariable runs Write instead of the test body.
const char kWriterVariable[] = "ORX_DISKLOG_WRITER";
const char kNameVariable[] = "ORX_DISKLOG_NAME";

// Returns nullopt when EnvironmentPath yields nothing, so the test can tell a launched writer from
// the parent.
std::optional<std::string> Env(const char* name) {
  if (const std::optional<fs::path> value = platform::EnvironmentPath(name)) return value->string();
  return std::nullopt;
}

// One writer: lines at a steady pace, so that both write while the file is
// archived.
void Write(int writer, const std::string& process) {
  // Only the child processes shrink the file limit, so each one's DiskLogger archives after about
  // 160 KiB.
  DiskLogger::LimitFileSizeForTest(kFileSize);
  Logger::ScopedHolder logger;
  auto disk = std::make_shared<DiskLogger>();
  // Both children get the same name from kNameVariable, so they write one log file and share its
  // archive slots.
  disk->Start(process);
  disk->SetMinLevel(LogLevel_Info);
  // The 120 'x' characters make each message end in the run that the `x+` of the line regex
  // requires, and they make the row about 200 bytes.
  const std::string padding(120, 'x');
  for (int k = 0; k < kLinesPerWriter; ++k) {
    LogLocal(LogLevel_Info, "writer %1% line %2% %3%", writer, k, padding);
    if (k % 4 == 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Also the lines the disk log posts about itself.
  for (int i = 0; i < 3; ++i) Logger::Helper::Drain();
}

// Counts for one file: in ReadWithZlib, rows is every line, the header included; headers is the
// number of lines equal to the header; headerFirst records whether line one was the header.
struct LogFileRows {
  std::size_t rows = 0;
  std::size_t headers = 0;
  bool headerFirst = false;
};
// files follows the order of the paths read, and messages holds the message field of every
// non-header row of all files in that order.
struct Rows {
  std::vector<LogFileRows> files;
  std::vector<std::string> messages;
};

// Python's gzip and csv modules read the files where they are at hand.
std::optional<Rows> ReadWithPython(const std::vector<fs::path>& files) {
  // With no interpreter the result is nullopt and the caller falls back to zlib. A failed command
  // instead returns an empty Rows, so the later size assertion fails rather than falling back.
  if (orx_test::Python3().empty()) return std::nullopt;
  std::string command =
      orx_test::Quote(orx_test::Python3()) + " " + orx_test::Quote(orx_test::OracleScript("log_rows.py"));
  for (const fs::path& file : files) command += " " + orx_test::Quote(file.string());
  std::string output;
  if (!orx_test::RunCommand(command, &output)) {
    ADD_FAILURE() << output;
    return Rows{};
  }
  Rows rows;
  std::istringstream lines(output);
  // The script prints "row <message>" and "file <rows> <headers> <first>" lines. For example,
  // "file 812 1 1" gives rows 812, headers 1 and headerFirst true. Other lines are ignored.
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("row ", 0) == 0) {
      rows.messages.push_back(line.substr(4));
    } else if (line.rfind("file ", 0) == 0) {
      LogFileRows file;
      int first = 0;
      std::istringstream(line.substr(5)) >> file.rows >> file.headers >> first;
      file.headerFirst = first != 0;
      rows.files.push_back(file);
    }
  }
  return rows;
}

// Elsewhere (the tests under wine) zlib reads the archives, and the rows,
// which hold no line breaks, are split by the quoting rule of the file.
std::vector<std::string> Fields(const std::string& line) {
  // Starts with one empty field, so an empty line yields one empty field. The line a,"b,""c""",d
  // splits into a, then b,"c", then d.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // Inside quotes a doubled quote is one literal quote, and both characters are consumed.
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

std::string ReadPlainOrGzip(const fs::path& file) {
  std::string text;
  gzFile in = gzopen(file.string().c_str(), "rb");  // reads a plain file as it is
  // An unopenable file gives empty text, which ReadWithZlib records as zero rows with headerFirst
  // false.
  if (in == nullptr) return text;
  char buffer[65536];
  // Reads 64 KiB chunks until gzread returns 0 at the end or a negative value on error, keeping
  // what was read before an error.
  for (int got; (got = gzread(in, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  gzclose(in);
  return text;
}

Rows ReadWithZlib(const std::vector<fs::path>& files) {
  const std::string header = "Date,Timestamp,EpochTime,NanoTime,Log Level,Process,Thread,Message";
  Rows rows;
  for (const fs::path& file : files) {
    LogFileRows counts;
    std::istringstream lines(ReadPlainOrGzip(file));
    for (std::string line; std::getline(lines, line);) {
      // The post-increment is zero only for the first line, so headerFirst is decided by line one
      // alone.
      if (counts.rows++ == 0) counts.headerFirst = line == header;
      if (line == header) {
        ++counts.headers;
        continue;
      }
      const std::vector<std::string> fields = Fields(line);
      // A row that does not split into eight fields is kept with a marker, so the test reports it
      // as an unexpected line.
      rows.messages.push_back(fields.size() == 8 ? fields[7] : "<not eight fields> " + line);
    }
    rows.files.push_back(counts);
  }
  return rows;
}

// Every line of both writers is in the file or an archive once, no archive
// holds a line twice, and each file starts with its one header; a line that
// could be lost in a race is counted in the log itself.
TEST(DiskLoggerWritersTest, TwoProcessesOfOneNameLoseNoLineWithoutACount) {
  // The test binary launches itself: a child finds the writer variable, writes, and returns before
  // any of the checks below.
  if (const std::optional<std::string> writer = Env(kWriterVariable)) {
    Write(std::stoi(*writer), *Env(kNameVariable));
    return;
  }
  orx_test::TempFolder programDataFolder("disklog-writers");
  orx_test::ScopedProgramData programData(programDataFolder.Path());
  std::random_device random;
  // Gives a name such as dlw_4821, so the log files of separate runs do not share a path.
  const std::string process = "dlw_" + std::to_string(random() % 100000);
  std::vector<platform::ProcessHandlePtr> children;
  platform::SetEnv(kNameVariable, process.c_str());
  for (int writer = 0; writer < kWriters; ++writer) {
    platform::SetEnv(kWriterVariable, std::to_string(writer).c_str());
    platform::ProcessLaunch launch;
    launch.program = platform::CurrentExecutablePath();
    // Limits each child to this one test, which then takes the writer branch.
    launch.arguments = " --gtest_filter=DiskLoggerWritersTest.TwoProcessesOfOneNameLoseNoLineWithoutACount";
    launch.workingFolder = programDataFolder.Path();
    // A failed launch pushes a null handle, which the ASSERT_TRUE below reports.
    children.push_back(platform::StartProcess(launch).process);
  }
  // Cleared after both launches so the rest of this process sees neither variable.
  platform::SetEnv(kWriterVariable, nullptr);
  platform::SetEnv(kNameVariable, nullptr);
  for (const platform::ProcessHandlePtr& child : children) {
    ASSERT_TRUE(child);
    // Each child gets its own three minutes, counted from when waiting on it begins.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    platform::ProcessState state = platform::QueryProcessState(*child);
    // Polls every 20 ms until the query fails, the child ends or the deadline passes; a child
    // still running fails the assertion.
    while (state.ok && state.running && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      state = platform::QueryProcessState(*child);
    }
    ASSERT_FALSE(state.running) << "a writer did not end";
    EXPECT_EQ(state.exitCode, 0u);
  }

  const fs::path logFile = DiskLogger::LogFilePath(process);
  std::vector<fs::path> files = {logFile};
  // Collects archives 0, 1, … and stops at the first missing index or at kMaxArchives.
  for (int k = 0; k < DiskLogger::kMaxArchives && fs::exists(DiskLogger::ArchivePath(process, k)); ++k) {
    files.push_back(DiskLogger::ArchivePath(process, k));
  }
  // A leftover file whose name starts with "<process>_log_archiving_" fails the test.
  for (const fs::directory_entry& entry : fs::directory_iterator(logFile.parent_path())) {
    EXPECT_NE(entry.path().filename().string().rfind(process + "_log_archiving_", 0), 0u)
        << "a file left aside: " << entry.path();
  }
  // The live file plus at least three archives.
  EXPECT_GE(files.size(), 4u) << "archived a few times while both wrote";
  // The last archive slot is empty only if no archive was pushed out of the set.
  EXPECT_FALSE(fs::exists(DiskLogger::ArchivePath(process, DiskLogger::kMaxArchives - 1)))
      << "no archive was deleted for its age";

  std::optional<Rows> read = ReadWithPython(files);
  // The Python reader is preferred; zlib is used only when no interpreter was found.
  const Rows rows = read ? *read : ReadWithZlib(files);
  // One count per collected file, in the same order, so that index i below matches files[i].
  ASSERT_EQ(rows.files.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].string());
    EXPECT_TRUE(rows.files[i].headerFirst);
    EXPECT_EQ(rows.files[i].headers, 1u);
  }
  // Maps each (writer, line) pair to how many times it was read across all files.
  std::map<std::pair<int, int>, int> seen;
  uint64_t counted = 0;
  const std::regex line("writer (\\d+) line (\\d+) x+");
  // Lines in which the logger reports losses; the number found in each is summed. For example,
  // "lines lost: 12" adds 12.
  const std::regex count("(?:may be lost|lines lost|The logger dropped)[: ]*(\\d+)");
  for (const std::string& message : rows.messages) {
    std::smatch match;
    if (std::regex_match(message, match, line)) {
      ++seen[{std::stoi(match[1]), std::stoi(match[2])}];
    } else if (std::regex_search(message, match, count)) {
      counted += std::stoull(match[1]);
    } else if (message.rfind("The disk log archived ", 0) == 0) {
      std::cout << message << std::endl;  // a writer that did not let go in time
    } else {
      ADD_FAILURE() << "an unexpected line: " << message;
    }
  }
  // missing counts the pairs never read, and twice counts the pairs read more than once.
  int missing = 0;
  int twice = 0;
  for (int writer = 0; writer < kWriters; ++writer) {
    for (int k = 0; k < kLinesPerWriter; ++k) {
      const auto it = seen.find({writer, k});
      if (it == seen.end()) {
        ++missing;
      } else if (it->second > 1) {
        ++twice;
      }
    }
  }
  EXPECT_EQ(twice, 0) << "lines archived twice";
  // Lines may be missing only when the log itself reported at least as many lost.
  EXPECT_LE(static_cast<uint64_t>(missing), counted) << "lines lost without a count";
  std::cout << files.size() - 1 << " archives; lines missing: " << missing << ", counted as lost: " << counted
            << std::endl;
  std::error_code ec;
  // The error_code overload keeps a failed delete from throwing at the end of the test.
  for (const fs::path& file : files) fs::remove(file, ec);
}

}  // namespace
