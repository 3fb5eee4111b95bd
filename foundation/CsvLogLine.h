#pragma once
// A record as one line of the CSV disk log: the UTC date, the time of day as
// a spreadsheet formula, milliseconds since 1970, the steady counter, the
// level, the process, the thread and the message, the last two quoted for
// CSV readers. Texts are written as valid UTF-8.
//
// One object per writer, used by one thread: it keeps the texts of the
// current second and a buffer sized for the longest line so far.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>

#include "foundation/LogLevel.h"

namespace Orx::Common {

class CsvLogLine {
 public:
  // The first line of a new file, with its line feed.
  static constexpr std::string_view kHeader = "Date,Timestamp,EpochTime,NanoTime,Log Level,Process,Thread,Message\n";

  // The record's line with its line feed; valid until the next call.
  std::string_view Format(std::string_view processName, LogLevel level, const boost::posix_time::ptime& utcTime,
                          uint64_t steadyNs, std::string_view threadName, std::string_view message);
  // Gives back what one long line made the buffers grow to.
  void Trim();

  // A Thread or Message field as the line holds it: a text with a quote, a
  // comma or a line break is enclosed in quotes, its own quotes doubled so
  // that CSV readers get the text back; any other text is unchanged.
  static std::string QuoteField(std::string_view field);

 private:
  void CacheSecond(boost::posix_time::ptime utcTime, int64_t second);

  std::vector<char> line_;  // grown for the longest line so far
  std::string processScratch_;  // the texts made valid UTF-8, when they were not
  std::string threadScratch_;
  std::string messageScratch_;
  bool cachedSecondValid_ = false;
  int64_t cachedSecond_ = 0;        // seconds since 1970 of the cached texts
  std::string cachedDateTime_;      // "2024/01/31,=\"09:05:03."
  std::string cachedEpochSeconds_;  // "1706691903"
};

}  // namespace Orx::Common
