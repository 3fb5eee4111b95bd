#pragma once
// Records what the logger hands to its sinks and writes to the console.

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Logger.h"

namespace logtest {

struct Record {
  LogLevel level;
  boost::posix_time::ptime utcTime;
  uint64_t steadyNs;
  std::string threadName;
  std::string message;
};

// Console events: a colour change ("#9") or written text.
class RecordingConsole : public Logger::IConsole {
 public:
  void SetColour(int attribute) override { Add("#" + std::to_string(attribute)); }
  void Write(std::string_view text) override { Add(std::string(text)); }
  void Flush() override {}

  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // The texts written that start with the prefix: a message is written on
  // its own, so these are the messages echoed with that start.
  std::vector<std::string> Starting(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> found;
    for (const std::string& e : events_) {
      if (e.rfind(prefix, 0) == 0) found.push_back(e);
    }
    return found;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

 private:
  void Add(std::string e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(e));
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

class RecordSink {
 public:
  void operator()(LogLevel level, const boost::posix_time::ptime& utc, uint64_t steady, const std::string& thread,
                  const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back({level, utc, steady, thread, message});
  }
  std::vector<Record> Records() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }

 private:
  std::mutex mutex_;
  std::vector<Record> records_;
};

}  // namespace logtest
