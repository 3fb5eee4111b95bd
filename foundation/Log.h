#pragma once
// Log statements. A statement captures the time, the steady counter, the
// thread name and copies of its values on the calling thread and posts a task;
// the text is formatted on the logger thread.
//   Log      - the record may also go to the bus log broadcast (" > ").
//   LogLocal - the record stays in the process (" : ").

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstddef>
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

// A format text given as a constant character array: a string literal (or
// a choice between two), which lives as long as the program; its address is
// all that is kept. A writable character buffer is copied instead (below).
class Literal {
 public:
  template <std::size_t N>
  constexpr Literal(const char (&text)[N]) : text_(text) {}  // NOLINT: implicit by design
  const char* Text() const { return text_; }

 private:
  const char* text_;
};

// The format text of a statement: a copy, or for a literal (which lives as
// long as the program) just its address.
class FormatText {
 public:
  explicit FormatText(std::string text) : owned_(std::move(text)) {}
  explicit FormatText(Literal literal) : literal_(literal.Text()) {}
  std::string Text() const { return literal_ != nullptr ? std::string(literal_) : owned_; }
  std::string_view View() const { return literal_ != nullptr ? std::string_view(literal_) : std::string_view(owned_); }

 private:
  const char* literal_ = nullptr;
  std::string owned_;
};

// Any text but an array: a std::string, a pointer to characters.
template <class Text>
concept CopiedText = std::is_convertible_v<Text, std::string> && !std::is_array_v<std::remove_cvref_t<Text>>;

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
    // A flood of one warning or error is cut down to a few lines a second.
    if (level >= LogLevel_Warning &&
        !Logger::Helper::AdmitRepeat(format.View(), level, localOnly, utcMicros, steadyNs, threadName)) {
      return;
    }
    Format formatter(format.Text());
    std::apply([&formatter](const auto&... v) { ((formatter % v), ...); }, values);
    Logger::Helper::Write(localOnly, level, PtimeFromMicros(utcMicros), steadyNs, threadName, formatter.str());
  }
};

// The text in a character buffer: up to its first NUL, never past its end.
inline std::size_t BoundedLength(const char* text, std::size_t size) {
  std::size_t length = 0;
  while (length < size && text[length] != '\0') ++length;
  return length;
}

template <class Text, class... Args>
void Post(bool localOnly, LogLevel level, Text&& format, const Args&... args) {
  if (!Logger::Helper::IsWanted(level)) return;
  const int64_t utc = platform::UtcNowMicros();
  const uint64_t steady = platform::SteadyNowNs();
  Logger::Helper::Post(LogTask<StoredT<Args>...>{utc, steady, level, localOnly, GetThreadName(), FormatText(std::forward<Text>(format)),
                                                 std::tuple<StoredT<Args>...>(StoredT<Args>(args)...)});
}

}  // namespace log_detail

// A statement whose format text is a string literal: the text is not copied.
template <class... Args>
void Log(LogLevel level, log_detail::Literal format, const Args&... args) {
  static_assert(sizeof...(Args) <= 6, "a log statement takes at most six values");
  log_detail::Post(false, level, format, args...);
}

// Any other format text is copied when the statement runs: a character
// buffer the caller may change or let go as soon as the statement returns,
template <std::size_t N, class... Args>
void Log(LogLevel level, char (&format)[N], const Args&... args) {
  static_assert(sizeof...(Args) <= 6, "a log statement takes at most six values");
  log_detail::Post(false, level, std::string(format, log_detail::BoundedLength(format, N)), args...);
}

// a std::string or a pointer to characters.
template <log_detail::CopiedText Text, class... Args>
void Log(LogLevel level, Text&& format, const Args&... args) {
  static_assert(sizeof...(Args) <= 6, "a log statement takes at most six values");
  log_detail::Post(false, level, std::string(std::forward<Text>(format)), args...);
}

template <class... Args>
void LogLocal(LogLevel level, log_detail::Literal format, const Args&... args) {
  static_assert(sizeof...(Args) <= 6, "a log statement takes at most six values");
  log_detail::Post(true, level, format, args...);
}

template <std::size_t N, class... Args>
void LogLocal(LogLevel level, char (&format)[N], const Args&... args) {
  static_assert(sizeof...(Args) <= 6, "a log statement takes at most six values");
  log_detail::Post(true, level, std::string(format, log_detail::BoundedLength(format, N)), args...);
}

template <log_detail::CopiedText Text, class... Args>
void LogLocal(LogLevel level, Text&& format, const Args&... args) {
  static_assert(sizeof...(Args) <= 6, "a log statement takes at most six values");
  log_detail::Post(true, level, std::string(std::forward<Text>(format)), args...);
}

inline void LogLocalInfo(std::string text) { LogLocal(LogLevel_Info, std::move(text)); }
