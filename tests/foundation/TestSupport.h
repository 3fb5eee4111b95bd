#pragma once
// Helpers shared by the foundation tests: private folders, a ProgramData
// folder of the test's own, captured log records and external oracles.

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/LogLevel.h"
#include "foundation/Logger.h"

namespace orx_test {

// A new empty folder under the system's temporary folder, removed at the end.
class TempFolder {
 public:
  explicit TempFolder(const std::string& tag);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points the Linux stand-in of ProgramData at a private folder for the
// test's life. Windows always uses the machine's ProgramData (inside wine's
// prefix in the test run), so tests there use names of their own.
class ScopedProgramData {
 public:
  explicit ScopedProgramData(const std::filesystem::path& folder);
  ~ScopedProgramData();

 private:
  std::string old_;
  bool hadOld_ = false;
};

struct Record {
  LogLevel level;
  std::string threadName;
  std::string message;
};

// Keeps the logger alive and collects every record it writes.
class RecordCapture {
 public:
  RecordCapture();
  ~RecordCapture();
  // Every record posted so far, after the logger has written them.
  std::vector<Record> Records();
  int Count(const std::string& messagePrefix);

 private:
  Logger::ScopedHolder holder_;
  std::mutex mutex_;
  std::vector<Record> records_;
  boost::signals2::scoped_connection connection_;
};

// The oracle programs found when the tests were configured ("" when missing,
// and always in the Windows build, whose tests run under wine).
std::string Python3();
std::string ShellTool(const char* name);  // "gzip", "zcat", "sha256sum"

// Runs a shell command line; its standard output and error go to *output.
// Returns true when the command exited with status 0.
bool RunCommand(const std::string& commandLine, std::string* output);
std::string Quote(const std::string& text);
std::string OracleScript(const std::string& name);  // tests/foundation/oracles/<name>

}  // namespace orx_test

#define ORX_SKIP_WITHOUT(tool)                                                      \
  do {                                                                              \
    if (orx_test::ShellTool(tool).empty())                                          \
      GTEST_SKIP() << "the oracle '" << (tool) << "' is not available on this build"; \
  } while (0)
