#pragma once
// Keeps the logger alive for a test and collects the records it writes.

#include <boost/signals2/connection.hpp>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Logger.h"

struct CapturedRecord {
  LogLevel level;
  std::string message;
};

class LogCapture {
 public:
  LogCapture() {
    connection_ = Logger::Helper::ConnectRecordSink(
        [records = records_, mutex = mutex_](LogLevel level, const boost::posix_time::ptime&, uint64_t,
                                             const std::string&, const std::string& message) {
          std::lock_guard<std::mutex> lock(*mutex);
          records->push_back({level, message});
        });
  }
  ~LogCapture() { connection_.disconnect(); }

  // Every record written so far (waits for the logger thread first).
  std::vector<CapturedRecord> Records() {
    Logger::Helper::Drain();
    std::lock_guard<std::mutex> lock(*mutex_);
    return *records_;
  }
  std::vector<std::string> Messages(LogLevel level) {
    std::vector<std::string> out;
    for (const CapturedRecord& r : Records()) {
      if (r.level == level) out.push_back(r.message);
    }
    return out;
  }
  // How many records at that level hold the text.
  int Count(LogLevel level, const std::string& text) {
    const auto messages = Messages(level);
    return static_cast<int>(std::count_if(messages.begin(), messages.end(), [&](const std::string& m) {
      return m.find(text) != std::string::npos;
    }));
  }
  bool Contains(LogLevel level, const std::string& text) { return Count(level, text) > 0; }
  // Also starts a fresh repeat window, so each case of a table may log the
  // same warning again.
  void Clear() {
    Logger::Helper::ForgetRepeats();
    std::lock_guard<std::mutex> lock(*mutex_);
    records_->clear();
  }

 private:
  Logger::ScopedHolder holder_;
  std::shared_ptr<std::vector<CapturedRecord>> records_ = std::make_shared<std::vector<CapturedRecord>>();
  std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
  boost::signals2::scoped_connection connection_;
};
