#pragma once
// Log statements. A statement captures the steady counter and copies of its values on the calling thread, into the thread's own channel
// to the logger (the thread's name travels once per change); the text is
// formatted on the logger thread.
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
#include "foundation/LogRecord.h"
#include "foundation/Logger.h"
#include "foundation/ThreadUtil.h"
#include "platform/Platform.h"

namespace log_detail {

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

// Any text but an array: a std::string, a pointer to characters.
template <class Text>
concept CopiedText = std::is_convertible_v<Text, std::string> && !std::is_array_v<std::remove_cvref_t<Text>>;

// The record of one statement, as it waits in the posting thread's channel:
// a literal format text by address, a copied one and every text value
// inline behind the record.
template <class... Values>
struct LogTask {
  uint64_t steadyNs;
  const char* literal;  // nullptr: the format text is copied
  Logger::InlineText copiedFormat;
  LogLevel level;
  bool localOnly;
  std::tuple<Values...> values;

  std::string_view Format() const { return literal != nullptr ? std::string_view(literal) : copiedFormat.View(this); }
  std::string_view CopiedFormat() const { return copiedFormat.View(this); }

  // On the logger thread: formats and writes the record (with a context),
  // then destroys it in any case.
  static void Run(void* payload, Logger::RecordContext* context) {
    LogTask& task = *static_cast<LogTask*>(payload);
    struct Destroy {
      LogTask& task;
      ~Destroy() { task.~LogTask(); }
    } destroy{task};
    if (context != nullptr) task.Write(*context);
  }

  void Write(Logger::RecordContext& context) const {
    const int64_t utcMicros = context.UtcMicrosAt(steadyNs);
    const std::string* message = nullptr;
    auto line = [&]() -> const std::string& {
      if (message == nullptr) message = &FormatMessage(context);
      return *message;
    };
    // A flood of lines the console shows (notices, warnings, errors) is cut
    // down. The values' hash tells a line repeated word for word from one
    // whose values change, so the lines left out are never formatted.
    if (level >= LogLevel_Notice &&
        !Logger::Helper::AdmitRepeat(Format(), HashValues(context), Logger::LineText(line), level, localOnly,
                                     utcMicros, steadyNs, context.ThreadName())) {
      return;
    }
    Logger::Helper::Write(localOnly, level, PtimeFromMicros(utcMicros), steadyNs, context.ThreadName(), line());
  }

  const std::string& FormatMessage(Logger::RecordContext& context) const {
    if (context.Begin(literal, CopiedFormat(), sizeof...(Values))) {
      std::apply(
          [&](const auto&... v) { ((Render(context.ValueOut(), v, this), context.EndValue()), ...); }, values);
      return context.Finish();
    }
    ::Format formatter{std::string(Format())};
    std::apply([&](const auto&... v) { (Feed(formatter, v, this), ...); }, values);
    context.Message() = formatter.str();
    return context.Message();
  }

  uint64_t HashValues(Logger::RecordContext& context) const {
    uint64_t hash = 0;
    std::apply([&](const auto&... v) { ((hash = HashValue(hash, v, this, context.Scratch())), ...); }, values);
    return hash;
  }
};

// The text in a character buffer: up to its first NUL, never past its end.
inline std::size_t BoundedLength(const char* text, std::size_t size) {
  std::size_t length = 0;
  while (length < size && text[length] != '\0') ++length;
  return length;
}

// Captures a statement into the calling thread's channel. literal is the
// format text kept by address, or nullptr for a text copied from copied.
template <class... Args>
void Post(bool localOnly, LogLevel level, const char* literal, std::string_view copied, const Args&... args) {
  if (!Logger::Helper::IsWanted(level)) return;
  // One clock reading: the logger thread works out the wall-clock time from
  // it (a reading costs as much as the rest of the statement on some
  // virtual machines).
  const uint64_t steady = platform::SteadyNowNs();
  using Task = LogTask<PackedT<Args>...>;
  const std::size_t inlineBytes = (literal != nullptr ? 0 : copied.size()) + (std::size_t{0} + ... + InlineSize(args));
  Logger::Helper::Reservation reservation = Logger::Helper::Reserve(sizeof(Task) + inlineBytes, alignof(Task));
  if (reservation.header == nullptr) return;
  void* payload = reservation.header->Payload();
  InlineWriter writer(payload, sizeof(Task));
  try {
    const Logger::InlineText format = literal != nullptr ? Logger::InlineText{} : writer.Put(copied);
    ::new (payload) Task{steady, literal, format, level, localOnly, std::tuple<PackedT<Args>...>(Pack(args, writer)...)};
  } catch (...) {
    Logger::Helper::Cancel(reservation);
    throw;
  }
  Logger::Helper::Commit(reservation, &Task::Run);
}

}  // namespace log_detail

namespace log_detail {
// Posts with a copied format text: a std::string, a pointer to characters
// (nullptr reads as no text) or anything else that converts to a string.
template <class Text, class... Args>
void PostCopied(bool localOnly, LogLevel level, Text&& format, const Args&... args) {
  using T = std::remove_cvref_t<Text>;
  if constexpr (std::is_pointer_v<T>) {
    Post(localOnly, level, nullptr, format != nullptr ? std::string_view(format) : std::string_view(), args...);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    Post(localOnly, level, nullptr, std::string_view(format), args...);
  } else {
    const std::string text(std::forward<Text>(format));
    Post(localOnly, level, nullptr, std::string_view(text), args...);
  }
}
}  // namespace log_detail

// A statement whose format text is a string literal: the text is not copied.
template <class... Args>
void Log(LogLevel level, log_detail::Literal format, const Args&... args) {
  static_assert(sizeof...(Args) <= 6, "a log statement takes at most six values");
  log_detail::Post(false, level, format.Text(), {}, args...);
}

// Any other format text is copied when the statement runs: a character
// buffer the caller may change or let go as soon as the statement returns,
template <std::size_t N, class... Args>
void Log(LogLevel level, char (&format)[N], const Args&... args) {
  static_assert(sizeof...(Args) <= 6, "a log statement takes at most six values");
  log_detail::Post(false, level, nullptr, std::string_view(format, log_detail::BoundedLength(format, N)), args...);
}

// a std::string or a pointer to characters.
template <log_detail::CopiedText Text, class... Args>
void Log(LogLevel level, Text&& format, const Args&... args) {
  static_assert(sizeof...(Args) <= 6, "a log statement takes at most six values");
  log_detail::PostCopied(false, level, std::forward<Text>(format), args...);
}

template <class... Args>
void LogLocal(LogLevel level, log_detail::Literal format, const Args&... args) {
  static_assert(sizeof...(Args) <= 6, "a log statement takes at most six values");
  log_detail::Post(true, level, format.Text(), {}, args...);
}

template <std::size_t N, class... Args>
void LogLocal(LogLevel level, char (&format)[N], const Args&... args) {
  static_assert(sizeof...(Args) <= 6, "a log statement takes at most six values");
  log_detail::Post(true, level, nullptr, std::string_view(format, log_detail::BoundedLength(format, N)), args...);
}

template <log_detail::CopiedText Text, class... Args>
void LogLocal(LogLevel level, Text&& format, const Args&... args) {
  static_assert(sizeof...(Args) <= 6, "a log statement takes at most six values");
  log_detail::PostCopied(true, level, std::forward<Text>(format), args...);
}

inline void LogLocalInfo(std::string text) { LogLocal(LogLevel_Info, std::move(text)); }
