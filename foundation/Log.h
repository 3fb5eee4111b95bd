#pragma once
// Log statements. A statement captures the time, the steady counter, the
// thread name and copies of its values on the calling thread and posts a task;
// the text is formatted on the logger thread.
//   Log      - the record may also go to the bus log broadcast (" > ").
//   LogLocal - the record stays in the process (" : ").

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "foundation/Format.h"
#include "foundation/LogLevel.h"
#include "foundation/Logger.h"
#include "foundation/ThreadUtil.h"
#include "platform/Platform.h"

namespace log_detail {

// How a value is kept in the task: texts are copied when the statement runs.
template <class T>
struct Stored {
  using type = std::decay_t<T>;
};
template <>
struct Stored<const char*> {
  using type = std::string;
};
template <>
struct Stored<char*> {
  using type = std::string;
};
template <>
struct Stored<std::string_view> {
  using type = std::string;
};
template <>
struct Stored<const wchar_t*> {
  using type = std::wstring;
};
template <>
struct Stored<wchar_t*> {
  using type = std::wstring;
};
template <class T>
using StoredT = typename Stored<std::decay_t<T>>::type;

inline boost::posix_time::ptime PtimeFromMicros(int64_t micros) {
  static const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));
  return kEpoch + boost::posix_time::microseconds(micros);
}

// The format text of a statement: a copy, or for a string literal (which
// lives as long as the program) just its address.
class FormatText {
 public:
  explicit FormatText(std::string text) : owned_(std::move(text)) {}
  explicit FormatText(const char* literal) : literal_(literal) {}
  std::string Text() const { return literal_ != nullptr ? std::string(literal_) : owned_; }

 private:
  const char* literal_ = nullptr;
  std::string owned_;
};

template <class... Values>
struct LogTask {
  int64_t utcMicros;
  uint64_t steadyNs;
  LogLevel level;
  bool localOnly;
  std::string threadName;
  FormatText format;
  std::tuple<Values...> values;

  void operator()() const {
    Format formatter(format.Text());
    std::apply([&formatter](const auto&... v) { ((formatter % v), ...); }, values);
    Logger::Helper::Write(localOnly, level, PtimeFromMicros(utcMicros), steadyNs, threadName, formatter.str());
  }
};

template <class Text, class... Args>
void Post(bool localOnly, LogLevel level, Text&& format, const Args&... args) {
  if (!Logger::Helper::IsWanted(level)) return;
  const int64_t utc = platform::UtcNowMicros();
  const uint64_t steady = platform::SteadyNowNs();
  Logger::Helper::Post(LogTask<StoredT<Args>...>{utc, steady, level, localOnly, GetThreadName(), FormatText(std::forward<Text>(format)),
                                                 std::tuple<StoredT<Args>...>(StoredT<Args>(args)...)});
}

}  // namespace log_detail

template <class... Args>
void Log(LogLevel level, std::string format, const Args&... args) {
  static_assert(sizeof...(Args) <= 6, "a log statement takes at most six values");
  log_detail::Post(false, level, std::move(format), args...);
}

// A format text given as a string literal is not copied.
template <std::size_t N, class... Args>
void Log(LogLevel level, const char (&format)[N], const Args&... args) {
  static_assert(sizeof...(Args) <= 6, "a log statement takes at most six values");
  log_detail::Post(false, level, static_cast<const char*>(format), args...);
}

template <class... Args>
void LogLocal(LogLevel level, std::string format, const Args&... args) {
  static_assert(sizeof...(Args) <= 6, "a log statement takes at most six values");
  log_detail::Post(true, level, std::move(format), args...);
}

template <std::size_t N, class... Args>
void LogLocal(LogLevel level, const char (&format)[N], const Args&... args) {
  static_assert(sizeof...(Args) <= 6, "a log statement takes at most six values");
  log_detail::Post(true, level, static_cast<const char*>(format), args...);
}

inline void LogLocalInfo(std::string text) { LogLocal(LogLevel_Info, std::move(text)); }
