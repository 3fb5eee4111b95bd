#include "foundation/DiskLogger.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/signals2/connection.hpp>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

#include "foundation/GzipArchive.h"
#include "foundation/Log.h"
#include "foundation/Logger.h"
#include "foundation/SettingsDirectory.h"
#include "platform/Platform.h"

namespace Orx::Common {

namespace fs = std::filesystem;
namespace bpt = boost::posix_time;

namespace {

const char kHeader[] = "Date,Timestamp,EpochTime,NanoTime,Log Level,Process,Thread,Message\n";
const bpt::ptime kEpoch(boost::gregorian::date(1970, 1, 1));
// After a rotation that failed (an archive held open by another program, a
// full disk), lines go on into the old file and rotation is tried again only
// after this pause, not before every line.
constexpr uint64_t kRotationRetryNs = 60ull * 1000 * 1000 * 1000;
// The file's status (does it still exist, has someone else changed its size)
// is read when the file is opened and then at most every 250 ms of record
// time; in between the size is counted from the lines written. Reading it
// before every line would double the system calls of a line.
constexpr uint64_t kStatusIntervalNs = 250ull * 1000 * 1000;

// Lines that cannot be written are reported once, with the folder and the
// reason, and counted until a line can be written again.
const char kCannotWrite[] = "The disk log cannot write to %1%: %2%. Its lines are lost until it can.";
const char kWritesAgain[] = "The disk log writes to %1% again; lines lost: %2%";
const char kCannotArchive[] =
    "The disk log could not archive %1%: %2%. Its lines go on into it; archiving is tried again in a minute.";
const char kArchivesAgain[] = "The disk log archives %1% again";

std::mutex g_instanceMutex;
std::weak_ptr<DiskLogger> g_instance;  // under g_instanceMutex

fs::path LogFolder(const std::wstring& settingsDirectory) { return fs::path(settingsDirectory) / L"Logs"; }

fs::path BaseName(const std::wstring& settingsDirectory, const std::string& processName) {
  return LogFolder(settingsDirectory) / fs::path(processName + "_log");
}

fs::path LogFileOf(const fs::path& baseName) {
  fs::path file = baseName;
  file += ".csv";
  return file;
}

fs::path ArchiveOf(const fs::path& baseName, int k) {
  fs::path file = baseName;
  file += "_";
  file += std::to_string(k);
  file += ".csv.gz";
  return file;
}

void AppendDigits(std::string& out, long value, int width) {
  char buffer[24];
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
  for (int n = static_cast<int>(r.ptr - buffer); n < width; ++n) out += '0';
  out.append(buffer, r.ptr);
}

template <class Number>
void AppendNumber(std::string& out, Number value) {
  char buffer[24];
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, r.ptr);
}

bool Holds(std::string_view text, char c) { return std::memchr(text.data(), c, text.size()) != nullptr; }

// Writes one line into a buffer sized for its longest form beforehand, so
// that no append checks or grows anything.
class LineWriter {
 public:
  explicit LineWriter(char* start) : next_(start) {}

  // The most a field can take: every character doubled, plus two quotes.
  static std::size_t QuotedSize(std::string_view field) { return 2 * field.size() + 2; }

  char* Next() const { return next_; }
  void Put(char c) { *next_++ = c; }
  void Put(std::string_view text) {
    std::memcpy(next_, text.data(), text.size());
    next_ += text.size();
  }
  // value < 10^width, zero-filled to width digits.
  void ZeroFilled(unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      next_[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    next_ += width;
  }
  template <class Number>
  void Decimal(Number value) {
    next_ = std::to_chars(next_, next_ + kMaxDecimal, value).ptr;
  }
  // A field holding a quote, a comma or a line break is enclosed in quotes
  // and its own quotes are doubled (RFC 4180), so that CSV readers get the
  // text back. memchr scans many bytes a step; testing four characters per
  // byte cost more than the rest of the line.
  void Quoted(std::string_view field) {
    if (!Holds(field, '"') && !Holds(field, ',') && !Holds(field, '\n') && !Holds(field, '\r')) {
      Put(field);
      return;
    }
    Put('"');
    for (char c : field) {
      if (c == '"') Put('"');
      Put(c);
    }
    Put('"');
  }

  static constexpr std::size_t kMaxDecimal = 24;

 private:
  char* next_;
};

constexpr std::size_t kMaxLevelText = 40;  // "LogLevel_Warning" or "LogLevel(-2147483648)"

void PutLevel(LineWriter& out, LogLevel level) {
  if (const char* text = LogLevelText(level)) {
    out.Put(std::string_view(text));
  } else {
    out.Put("LogLevel(");
    out.Decimal(static_cast<int>(level));
    out.Put(')');
  }
}

// A line buffer that grew past this for one long message is given back.
constexpr std::size_t kMaxKeptLineBuffer = 64 * 1024;

}  // namespace

// Everything here except the minimum level runs on the logger thread only,
// one record at a time, so the stream needs no lock.
class DiskLogger::Helper {
 public:
  std::atomic<int> minLevel{LogLevel_Notice};
  boost::signals2::connection sinkConnection;

  ~Helper() {
    sinkConnection.disconnect();
    CloseStream();
  }

  // The record slot.
  void Write(const std::weak_ptr<DiskLogger>& self, const std::string& processName, LogLevel level,
             const bpt::ptime& utcTime, uint64_t steadyNs, const std::string& threadName, const std::string& message) {
    std::shared_ptr<DiskLogger> alive = self.lock();
    if (!alive) return;
    if (static_cast<int>(level) < minLevel.load(std::memory_order_relaxed)) return;
    std::error_code error = std::make_error_code(std::errc::io_error);
    try {
      if (std::FILE* out = GetStream(processName, steadyNs, error)) {
        const std::size_t length = FormatLine(processName, level, utcTime, steadyNs, threadName, message);
        // Every line reaches the file at once, in one write, or not at all.
        const bool written = platform::WriteUnbuffered(out, line_.data(), length, &error);
        if (line_.size() > kMaxKeptLineBuffer) std::vector<char>().swap(line_);
        if (written) {
          size_ += length;
          WritesAgain();
          return;
        }
        // A write that failed (disk full, file gone on Windows) leaves the
        // stream unusable; open it again for the next line.
        CloseStream();
      }
    } catch (...) {
      // Nothing may end the logger thread; the line is lost.
      CloseStream();
    }
    Lost(error);
  }

 private:
  // Formats the record's line into line_ and returns its length.
  std::size_t FormatLine(const std::string& processName, LogLevel level, const bpt::ptime& utcTime,
                         uint64_t steadyNs, const std::string& threadName, const std::string& message) {
    const int64_t micros = utcTime.is_special() ? 0 : (utcTime - kEpoch).total_microseconds();
    // Floor division, so that a time before 1970 still has its time of day.
    int64_t second = micros / 1000000;
    if (micros % 1000000 < 0) --second;
    const unsigned millis = static_cast<unsigned>((micros - second * 1000000) / 1000);
    if (!cachedSecondValid_ || second != cachedSecond_) CacheSecond(utcTime, second);

    const std::size_t longest = cachedDateTime_.size() + cachedEpochSeconds_.size() + 4 * LineWriter::kMaxDecimal +
                                kMaxLevelText + processName.size() + LineWriter::QuotedSize(threadName) +
                                LineWriter::QuotedSize(message) + 16;
    if (line_.size() < longest) line_.resize(longest);
    LineWriter out(line_.data());
    out.Put(cachedDateTime_);  // Date and Timestamp up to the milliseconds
    out.ZeroFilled(millis, 3);
    out.Put("\",");
    if (second > 0) {
      // The milliseconds since 1970 are the seconds followed by three digits.
      out.Put(cachedEpochSeconds_);
      out.ZeroFilled(millis, 3);
    } else {
      out.Decimal(micros / 1000);
    }
    out.Put(',');
    out.Decimal(steadyNs);
    out.Put(',');
    PutLevel(out, level);
    out.Put(',');
    out.Put(processName);
    out.Put(',');
    out.Quoted(threadName);
    out.Put(',');
    out.Quoted(message);
    out.Put('\n');
    return static_cast<std::size_t>(out.Next() - line_.data());
  }

  // Lines of one second share everything up to the milliseconds.
  void CacheSecond(bpt::ptime utcTime, int64_t second) {
    if (utcTime.is_special()) utcTime = kEpoch;
    const boost::gregorian::date::ymd_type ymd = utcTime.date().year_month_day();
    const bpt::time_duration tod = utcTime.time_of_day();
    cachedDateTime_.clear();
    AppendDigits(cachedDateTime_, ymd.year, 4);
    cachedDateTime_ += '/';
    AppendDigits(cachedDateTime_, ymd.month, 2);
    cachedDateTime_ += '/';
    AppendDigits(cachedDateTime_, ymd.day, 2);
    cachedDateTime_ += ",=\"";
    AppendDigits(cachedDateTime_, tod.hours(), 2);
    cachedDateTime_ += ':';
    AppendDigits(cachedDateTime_, tod.minutes(), 2);
    cachedDateTime_ += ':';
    AppendDigits(cachedDateTime_, tod.seconds(), 2);
    cachedDateTime_ += '.';
    cachedEpochSeconds_.clear();
    AppendNumber(cachedEpochSeconds_, second);
    cachedSecond_ = second;
    cachedSecondValid_ = true;
  }

  // A line that could not be written: the first of a run says why.
  void Lost(const std::error_code& error) {
    ++lost_;
    if (failing_) return;
    failing_ = true;
    LogLocal(LogLevel_Error, kCannotWrite, logFile_.parent_path().wstring(), error.message());
  }

  void WritesAgain() {
    if (!failing_) return;
    failing_ = false;
    LogLocal(LogLevel_Warning, kWritesAgain, logFile_.parent_path().wstring(), lost_);
    lost_ = 0;
  }

  void CloseStream() {
    if (stream_ != nullptr) {
      std::fclose(stream_);
      stream_ = nullptr;
    }
  }

  // Before every line: a file that has reached the limit is rotated, and one
  // removed while open is made again, with its header. nullptr when the
  // file cannot be opened, with the reason in error.
  std::FILE* GetStream(const std::string& processName, uint64_t steadyNs, std::error_code& error) {
    if (!stream_ || processName != streamProcess_) {
      CloseStream();
      // The folders are looked up whenever the file is opened; an open that
      // fails is tried again on a later line.
      const std::wstring directory = GetSettingsDirectory();
      baseName_ = BaseName(directory, processName);
      logFile_ = LogFileOf(baseName_);
      streamProcess_ = processName;
    }
    bool existed = true;
    uint64_t size = size_;
    if (!stream_ || size_ >= DiskLogger::kMaxFileSize || steadyNs >= lastStatusNs_ + kStatusIntervalNs ||
        steadyNs + kStatusIntervalNs < lastStatusNs_) {
      lastStatusNs_ = steadyNs;
      std::error_code ec;
      size = fs::file_size(logFile_, ec);
      existed = !ec;
      if (!existed) {
        size = 0;
        CloseStream();  // removed while open
      }
      size_ = size;
    }
    if (existed && size >= DiskLogger::kMaxFileSize && steadyNs >= nextRotationNs_) {
      CloseStream();
      if (const std::error_code failure = Rotate()) {
        nextRotationNs_ = steadyNs + kRotationRetryNs;
        // The file keeps every line; say once why it grows past the limit.
        if (!rotationFailing_) {
          rotationFailing_ = true;
          LogLocal(LogLevel_Error, kCannotArchive, logFile_.wstring(), failure.message());
        }
      } else {
        existed = false;
        if (rotationFailing_) {
          rotationFailing_ = false;
          LogLocal(LogLevel_Notice, kArchivesAgain, logFile_.wstring());
        }
      }
    }
    if (stream_ == nullptr) {
      // The "Logs" folder may have gone with the file.
      std::error_code ec;
      fs::create_directories(logFile_.parent_path(), ec);
      stream_ = platform::OpenFileForAppendUnbuffered(logFile_, &error);
      if (stream_ == nullptr) return nullptr;
      size_ = existed ? size : 0;
      // A new file, or one left empty by a header that could not be
      // written, starts with the header.
      if (size_ == 0) {
        if (!platform::WriteUnbuffered(stream_, kHeader, sizeof kHeader - 1, &error)) {
          CloseStream();
          return nullptr;
        }
        size_ = sizeof kHeader - 1;
      }
    }
    return stream_;
  }

  // Archive 0 is written and closed before the log file is deleted, so a
  // failure anywhere keeps every line in the log file or in an archive.
  // Returns why it failed, or nothing.
  std::error_code Rotate() {
    std::error_code ec = ShiftArchive(0);
    if (ec) return ec;
    if (!WriteGzipArchive(logFile_, ArchiveOf(baseName_, 0), &ec)) return ec;
    if (fs::remove(logFile_, ec)) return {};
    // Deleting failed (another program holds the file without sharing
    // deletion): empty it instead, since its lines are safe in archive 0.
    ec.clear();
    fs::resize_file(logFile_, 0, ec);
    return ec;
  }

  // Moves the chain of archives k, k+1, ... up by one; the oldest goes.
  // Stops at the first step that fails: renaming onto an archive that is
  // still there would overwrite it.
  std::error_code ShiftArchive(int k) {
    const fs::path archive = ArchiveOf(baseName_, k);
    std::error_code ec;
    if (!fs::exists(archive, ec)) return ec;
    if (k + 1 >= DiskLogger::kMaxArchives) {
      if (!fs::remove(archive, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
      return ec;
    }
    if ((ec = ShiftArchive(k + 1))) return ec;
    const fs::path next = ArchiveOf(baseName_, k + 1);
    if (fs::exists(next, ec)) return std::make_error_code(std::errc::file_exists);
    if (ec) return ec;
    fs::rename(archive, next, ec);
    return ec;
  }

  std::FILE* stream_ = nullptr;
  std::string streamProcess_;
  fs::path baseName_;
  fs::path logFile_;
  uint64_t size_ = 0;
  uint64_t nextRotationNs_ = 0;
  uint64_t lastStatusNs_ = 0;
  bool failing_ = false;  // the last line could not be written
  uint64_t lost_ = 0;  // lines not written since the last one that was
  bool rotationFailing_ = false;
  std::vector<char> line_;  // grown for the longest line so far
  bool cachedSecondValid_ = false;
  int64_t cachedSecond_ = 0;        // seconds since 1970 of the cached texts
  std::string cachedDateTime_;      // "2024/01/31,=\"09:05:03."
  std::string cachedEpochSeconds_;  // "1706691903"
};

DiskLogger::DiskLogger() : helper_(std::make_unique<Helper>()) {}

DiskLogger::~DiskLogger() {
  {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (g_instance.expired()) g_instance.reset();
  }
  helper_->sinkConnection.disconnect();
  Logger::Helper::RefreshWantedLevel();
}

void DiskLogger::Start(std::string processName) {
  {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    g_instance = weak_from_this();
  }
  std::weak_ptr<DiskLogger> self = weak_from_this();
  Helper* helper = helper_.get();
  // The slot holds the disk logger only weakly and locks it while it writes,
  // so the helper outlives every call in progress.
  boost::signals2::connection connection = Logger::Helper::ConnectRecordSink(
      [helper, self, name = std::move(processName)](LogLevel level, const bpt::ptime& utcTime, uint64_t steadyNs,
                                                     const std::string& threadName, const std::string& message) {
        helper->Write(self, name, level, utcTime, steadyNs, threadName, message);
      },
      &helper->minLevel);
  helper_->sinkConnection.disconnect();
  helper_->sinkConnection = connection;
}

std::shared_ptr<DiskLogger> DiskLogger::GetInstance() {
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  return g_instance.lock();
}

LogLevel DiskLogger::GetMinLevel() const { return static_cast<LogLevel>(helper_->minLevel.load()); }

void DiskLogger::SetMinLevel(LogLevel level) {
  helper_->minLevel.store(static_cast<int>(level));
  Logger::Helper::RefreshWantedLevel();
}

fs::path DiskLogger::LogFilePath(const std::string& processName) {
  return LogFileOf(BaseName(GetSettingsDirectory(), processName));
}

fs::path DiskLogger::ArchivePath(const std::string& processName, int k) {
  return ArchiveOf(BaseName(GetSettingsDirectory(), processName), k);
}

std::string DiskLogger::QuoteField(std::string_view field) {
  std::string text(LineWriter::QuotedSize(field), '\0');
  LineWriter out(text.data());
  out.Quoted(field);
  text.resize(static_cast<std::size_t>(out.Next() - text.data()));
  return text;
}

}  // namespace Orx::Common
