#include "foundation/DiskLogger.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/signals2/connection.hpp>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "foundation/GzipArchive.h"
#include "foundation/Log.h"
#include "foundation/Logger.h"
#include "foundation/SettingsDirectory.h"
#include "foundation/SharedLogFile.h"
#include "foundation/Utf8Text.h"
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
// The file's status (does the path still name it, has someone else changed
// its size) is read when the file is opened and then at most every 250 ms
// of record time; in between the size is counted from the lines written.
// Reading it before every line would double the system calls of a line.
constexpr uint64_t kStatusIntervalNs = 250ull * 1000 * 1000;

// Lines that cannot be written are reported once, with the folder and the
// reason, and counted until a line can be written again.
const char kCannotWrite[] = "The disk log cannot write to %1%: %2%. Its lines are lost until it can.";
const char kWritesAgain[] = "The disk log writes to %1% again; lines lost: %2%";
const char kCannotArchive[] =
    "The disk log could not archive %1%: %2%. Its lines go on into it; archiving is tried again in a minute.";
const char kArchivesAgain[] = "The disk log archives %1% again";
const char kKeptAside[] =
    "The disk log could not archive %1%: %2%. Its lines are kept in %3%; a new file was begun.";
const char kArchivedUnwaited[] =
    "The disk log archived %1% while another process still held it; that process counts the lines it may lose.";
const char kMayBeLost[] =
    "The disk log found %1% archived or removed by another process; lines written to it just before that may be "
    "lost: %2%";

std::atomic<uint64_t> g_maxFileSize{DiskLogger::kMaxFileSize};

uint64_t MaxFileSize() { return g_maxFileSize.load(std::memory_order_relaxed); }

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

  ~Helper() { sinkConnection.disconnect(); }

  // The record slot.
  void Write(const std::weak_ptr<DiskLogger>& self, const std::string& processName, LogLevel level,
             const bpt::ptime& utcTime, uint64_t steadyNs, const std::string& threadName, const std::string& message) {
    std::shared_ptr<DiskLogger> alive = self.lock();
    if (!alive) return;
    if (static_cast<int>(level) < minLevel.load(std::memory_order_relaxed)) return;
    std::error_code error = std::make_error_code(std::errc::io_error);
    try {
      if (GetFile(processName, steadyNs, error)) {
        const std::size_t length = FormatLine(processName, level, utcTime, steadyNs, threadName, message);
        // Every line reaches the file at once, in one write, or not at all.
        const bool written = file_.Append(line_.data(), length, error);
        if (line_.size() > kMaxKeptLineBuffer) std::vector<char>().swap(line_);
        if (messageScratch_.capacity() > kMaxKeptLineBuffer) std::string().swap(messageScratch_);
        if (written) {
          WritesAgain();
          ReportMayBeLost();
          return;
        }
        // A write that failed (disk full, file gone on Windows) leaves the
        // file unusable; open it again for the next line.
        file_.Close();
      }
    } catch (...) {
      // Nothing may end the logger thread; the line is lost.
      file_.Close();
    }
    Lost(error);
  }

 private:
  // Formats the record's line into line_ and returns its length.
  std::size_t FormatLine(const std::string& processName, LogLevel level, const bpt::ptime& utcTime,
                         uint64_t steadyNs, const std::string& rawThreadName, const std::string& rawMessage) {
    // Texts from outside (a service name from the bus) may hold any octets;
    // one that is not UTF-8 made the whole file unreadable to CSV readers.
    const std::string_view process = ValidUtf8(processName, processScratch_);
    const std::string_view threadName = ValidUtf8(rawThreadName, threadScratch_);
    const std::string_view message = ValidUtf8(rawMessage, messageScratch_);
    const int64_t micros = utcTime.is_special() ? 0 : (utcTime - kEpoch).total_microseconds();
    // Floor division, so that a time before 1970 still has its time of day.
    int64_t second = micros / 1000000;
    if (micros % 1000000 < 0) --second;
    const unsigned millis = static_cast<unsigned>((micros - second * 1000000) / 1000);
    if (!cachedSecondValid_ || second != cachedSecond_) CacheSecond(utcTime, second);

    const std::size_t longest = cachedDateTime_.size() + cachedEpochSeconds_.size() + 4 * LineWriter::kMaxDecimal +
                                kMaxLevelText + process.size() + LineWriter::QuotedSize(threadName) +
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
    out.Put(process);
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

  void ReportMayBeLost() {
    if (const uint64_t mayBeLost = file_.TakeMayBeLost()) {
      LogLocal(LogLevel_Warning, kMayBeLost, logFile_.wstring(), mayBeLost);
    }
  }

  // Before every line: a file that has reached the limit is archived, and
  // when the path no longer names the file (another writer archived it, or
  // it was removed) the file at the path is taken, made anew with its header
  // when missing. False when the file cannot be opened, with the reason in
  // error.
  bool GetFile(const std::string& processName, uint64_t steadyNs, std::error_code& error) {
    if (!file_.IsOpen() || processName != streamProcess_) {
      file_.Close();
      // The folders are looked up whenever the file is opened; an open that
      // fails is tried again on a later line.
      const std::wstring directory = GetSettingsDirectory();
      baseName_ = BaseName(directory, processName);
      logFile_ = LogFileOf(baseName_);
      streamProcess_ = processName;
    }
    if (file_.IsOpen() && (file_.Size() >= MaxFileSize() || steadyNs >= lastStatusNs_ + kStatusIntervalNs ||
                           steadyNs + kStatusIntervalNs < lastStatusNs_)) {
      lastStatusNs_ = steadyNs;
      file_.Look();
    }
    if (!file_.IsOpen() && !Open(steadyNs, error)) return false;
    if (file_.Size() >= MaxFileSize() && steadyNs >= nextRotationNs_) {
      Archive(steadyNs);
      if (!file_.IsOpen() && !Open(steadyNs, error)) return false;
    }
    return true;
  }

  bool Open(uint64_t steadyNs, std::error_code& error) {
    // The "Logs" folder may have gone with the file.
    std::error_code ec;
    fs::create_directories(logFile_.parent_path(), ec);
    if (!file_.Open(logFile_, std::string_view(kHeader, sizeof kHeader - 1), error)) return false;
    lastStatusNs_ = steadyNs;
    return true;
  }

  // Archives the full file unless another writer of this name does (then
  // the path names a new file at a next look, made before every line while
  // the file is full). Archive 0 is written and closed before the file is
  // deleted, so a failure anywhere keeps every line in a file or an archive.
  // Leaves the file closed once it was put aside, or when another writer
  // had archived it.
  void Archive(uint64_t steadyNs) {
    if (!file_.ClaimArchiving()) return;
    if (file_.Size() < MaxFileSize()) {
      file_.ReleaseArchiving();
      return;
    }
    std::error_code failure = ShiftArchive(0);
    if (failure) {
      file_.ReleaseArchiving();
      ArchiveFailed(steadyNs, failure);
      return;
    }
    const std::optional<fs::path> aside = file_.SetAside();
    if (!aside) {
      // Another program holds the file without letting it be renamed
      // (Windows): it is archived where it is.
      file_.Close();
      failure = ArchiveInPlace();
      if (failure) {
        ArchiveFailed(steadyNs, failure);
      } else {
        ArchivedAgain();
      }
      return;
    }
    if (!file_.AwaitOtherWriters()) LogLocal(LogLevel_Warning, kArchivedUnwaited, logFile_.wstring());
    if (WriteGzipArchive(*aside, ArchiveOf(baseName_, 0), &failure)) {
      std::error_code ec;
      fs::remove(*aside, ec);
      ArchivedAgain();
    } else if (platform::RenameNoReplace(*aside, logFile_)) {
      // The lines go on into the file, as they would had it not been renamed.
      ArchiveFailed(steadyNs, failure);
    } else {
      // Another writer has begun a new file meanwhile.
      LogLocal(LogLevel_Error, kKeptAside, logFile_.wstring(), failure.message(), aside->wstring());
    }
    file_.Close();
  }

  void ArchiveFailed(uint64_t steadyNs, const std::error_code& failure) {
    nextRotationNs_ = steadyNs + kRotationRetryNs;
    // The file keeps every line; say once why it grows past the limit.
    if (!rotationFailing_) {
      rotationFailing_ = true;
      LogLocal(LogLevel_Error, kCannotArchive, logFile_.wstring(), failure.message());
    }
  }

  void ArchivedAgain() {
    if (!rotationFailing_) return;
    rotationFailing_ = false;
    LogLocal(LogLevel_Notice, kArchivesAgain, logFile_.wstring());
  }

  // The log file into archive 0 where it lies, then deleted (or emptied,
  // when it cannot be deleted), its lines being safe in the archive.
  std::error_code ArchiveInPlace() {
    std::error_code ec;
    if (!WriteGzipArchive(logFile_, ArchiveOf(baseName_, 0), &ec)) return ec;
    if (fs::remove(logFile_, ec)) return {};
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

  SharedLogFile file_;
  std::string streamProcess_;
  fs::path baseName_;
  fs::path logFile_;
  uint64_t nextRotationNs_ = 0;
  uint64_t lastStatusNs_ = 0;
  bool failing_ = false;  // the last line could not be written
  uint64_t lost_ = 0;  // lines not written since the last one that was
  bool rotationFailing_ = false;
  std::vector<char> line_;  // grown for the longest line so far
  std::string processScratch_;  // the texts made valid UTF-8, when they were not
  std::string threadScratch_;
  std::string messageScratch_;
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

void DiskLogger::LimitFileSizeForTest(uint64_t bytes) {
  g_maxFileSize.store(bytes != 0 ? bytes : kMaxFileSize, std::memory_order_relaxed);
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
