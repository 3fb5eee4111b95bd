/*
 * Implements the shared test helpers: private temporary folders, an ORX_PROGRAMDATA override that
 * is undone on destruction, a capture of logger records, and shell commands whose output is read
 * back from a file. RecordCapture connects a sink to the logger and drains the logger before every
 * read, so records posted before Records or Count are in the list. RunCommand writes into a
 * TempFolder of its own, quotes that path with Quote, and the folder is removed when the call
 * returns.
 */
#include "tests/foundation/TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "platform/Platform.h"

namespace orx_test {

namespace fs = std::filesystem;

TempFolder::TempFolder(const std::string& tag) {
  std::random_device random;
  for (;;) {
    // Tries random names until create_directories reports that it made a new folder; a name that
    // already exists returns false, so the loop tries another.
    path_ = fs::temp_directory_path() / ("orx-" + tag + "-" + std::to_string(random()));
    std::error_code ec;
    if (fs::create_directories(path_, ec)) break;
  }
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

ScopedProgramData::ScopedProgramData(const fs::path& folder) {
  if (const char* old = std::getenv("ORX_PROGRAMDATA")) {
    // hadOld_ tells an unset variable apart from one set to an empty string.
    old_ = old;
    hadOld_ = true;
  }
  platform::SetEnv("ORX_PROGRAMDATA", folder.string().c_str());
}

// Puts back the earlier value, or passes nullptr to SetEnv when the variable had none.
ScopedProgramData::~ScopedProgramData() { platform::SetEnv("ORX_PROGRAMDATA", hadOld_ ? old_.c_str() : nullptr); }

RecordCapture::RecordCapture() {
  connection_ = Logger::Helper::ConnectRecordSink(
      [this](LogLevel level, const boost::posix_time::ptime&, uint64_t, const std::string& threadName,
             const std::string& message) {
        // mutex_ guards records_ between this sink and Records, which copies the list.
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back(Record{level, threadName, message});
      });
}

RecordCapture::~RecordCapture() {
  // Drains first so that queued records still reach the sink before it is disconnected.
  Logger::Helper::Drain();
  connection_.disconnect();
}

std::vector<Record> RecordCapture::Records() {
  Logger::Helper::Drain();
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so callers iterate without holding the lock.
  return records_;
}

int RecordCapture::Count(const std::string& messagePrefix) {
  int count = 0;
  for (const Record& record : Records()) {
    // rfind with position 0 matches only at the start, so this is a prefix test; an empty prefix
    // counts every record.
    if (record.message.rfind(messagePrefix, 0) == 0) ++count;
  }
  return count;
}

std::string Python3() { return ORX_TEST_PYTHON3; }

std::string ShellTool(const char* name) {
  const std::string tool(name);
  if (tool == "python3") return ORX_TEST_PYTHON3;
  if (tool == "gzip") return ORX_TEST_GZIP;
  if (tool == "zcat") return ORX_TEST_ZCAT;
  if (tool == "sha256sum") return ORX_TEST_SHA256SUM;
  // An unknown name gives "", which ORX_SKIP_WITHOUT treats as a missing tool.
  return "";
}

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Each single quote becomes '\'' (close the quote, an escaped quote, reopen), so it's turns
      // into 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

bool RunCommand(const std::string& commandLine, std::string* output) {
  TempFolder folder("oracle");
  const fs::path outputFile = folder.Path() / "output.txt";
  // Standard output and error both go to the file; only a raw status of 0 counts as success.
  const int status = std::system((commandLine + " > " + Quote(outputFile.string()) + " 2>&1").c_str());
  if (output != nullptr) {
    std::ifstream in(outputFile, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    *output = text.str();
  }
  // The output is read back even when the command failed, so callers can show it.
  return status == 0;
}

std::string OracleScript(const std::string& name) {
  return (fs::path(ORX_SOURCE_DIR) / "tests" / "foundation" / "oracles" / name).string();
}

}  // namespace orx_test
