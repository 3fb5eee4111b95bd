#include "foundation/DiskLogger.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/signals2/connection.hpp>

#include <charconv>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "foundation/GzipArchive.h"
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

// A field holding a quote, a comma or a line break is enclosed in quotes and
// its own quotes are doubled (RFC 4180), so that CSV readers get the text back.
void AppendQuoted(std::string& out, const std::string& field) {
  bool plain = true;
  for (char c : field) {
    if (c == '"' || c == ',' || c == '\r' || c == '\n') {
      plain = false;
      break;
    }
  }
  if (plain) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void AppendLevel(std::string& out, LogLevel level) {
  if (const char* text = LogLevelText(level)) {
    out += text;
  } else {
    out += "LogLevel(";
    AppendNumber(out, static_cast<int>(level));
    out += ')';
  }
}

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
    try {
      std::FILE* out = GetStream(processName, steadyNs);
      if (out == nullptr) return;
      line_.clear();
      AppendLine(line_, processName, level, utcTime, steadyNs, threadName, message);
      // The file is unbuffered: every line reaches it at once, in one write.
      if (std::fwrite(line_.data(), 1, line_.size(), out) != line_.size()) {
        // A write that failed (disk full, file gone on Windows) leaves the
        // stream unusable; open it again for the next line.
        CloseStream();
      } else {
        size_ += line_.size();
      }
    } catch (...) {
      // Nothing may end the logger thread; the line is lost.
      CloseStream();
    }
  }

 private:
  void AppendLine(std::string& out, const std::string& processName, LogLevel level, bpt::ptime utcTime,
                  uint64_t steadyNs, const std::string& threadName, const std::string& message) {
    if (utcTime.is_special()) utcTime = kEpoch;
    const boost::gregorian::date day = utcTime.date();
    if (day != cachedDay_) {
      const boost::gregorian::date::ymd_type ymd = day.year_month_day();
      cachedDate_.clear();
      AppendDigits(cachedDate_, ymd.year, 4);
      cachedDate_ += '/';
      AppendDigits(cachedDate_, ymd.month, 2);
      cachedDate_ += '/';
      AppendDigits(cachedDate_, ymd.day, 2);
      cachedDay_ = day;
    }
    out += cachedDate_;
    const bpt::time_duration tod = utcTime.time_of_day();
    out += ",=\"";
    AppendDigits(out, tod.hours(), 2);
    out += ':';
    AppendDigits(out, tod.minutes(), 2);
    out += ':';
    AppendDigits(out, tod.seconds(), 2);
    out += '.';
    AppendDigits(out, static_cast<long>(tod.total_microseconds() % 1000000 / 1000), 3);
    out += "\",";
    AppendNumber(out, (utcTime - kEpoch).total_microseconds() / 1000);
    out += ',';
    AppendNumber(out, steadyNs);
    out += ',';
    AppendLevel(out, level);
    out += ',';
    out += processName;
    out += ',';
    AppendQuoted(out, threadName);
    out += ',';
    AppendQuoted(out, message);
    out += '\n';
  }

  void CloseStream() {
    if (stream_ != nullptr) {
      std::fclose(stream_);
      stream_ = nullptr;
    }
  }

  // Before every line: a file that has reached the limit is rotated, and one
  // removed while open is made again, with its header.
  std::FILE* GetStream(const std::string& processName, uint64_t steadyNs) {
    if (!stream_ || processName != streamProcess_) {
      CloseStream();
      // The folders are looked up whenever the file is opened; an open that
      // fails is tried again on the next line.
      const std::wstring directory = GetSettingsDirectory();
      baseName_ = BaseName(directory, processName);
      logFile_ = LogFileOf(baseName_);
      streamProcess_ = processName;
      std::error_code ec;
      fs::create_directories(LogFolder(directory), ec);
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
      if (Rotate()) {
        existed = false;
      } else {
        nextRotationNs_ = steadyNs + kRotationRetryNs;
      }
    }
    if (stream_ == nullptr) {
      stream_ = platform::OpenFileForAppendUnbuffered(logFile_);
      if (stream_ == nullptr) return nullptr;
      size_ = existed ? size : 0;
      if (!existed) size_ += std::fwrite(kHeader, 1, sizeof kHeader - 1, stream_);
    }
    return stream_;
  }

  // Archive 0 is written and closed before the log file is deleted, so a
  // failure anywhere keeps every line in the log file or in an archive.
  bool Rotate() {
    if (!ShiftArchive(0)) return false;
    const fs::path archive = ArchiveOf(baseName_, 0);
    if (!WriteGzipArchive(logFile_, archive)) return false;
    std::error_code ec;
    if (fs::remove(logFile_, ec)) return true;
    // Deleting failed (another program holds the file without sharing
    // deletion): empty it instead, since its lines are safe in archive 0.
    ec.clear();
    fs::resize_file(logFile_, 0, ec);
    return !ec;
  }

  // Moves the chain of archives k, k+1, ... up by one; the oldest goes.
  // Stops at the first step that fails: renaming onto an archive that is
  // still there would overwrite it.
  bool ShiftArchive(int k) {
    const fs::path archive = ArchiveOf(baseName_, k);
    std::error_code ec;
    if (!fs::exists(archive, ec)) return !ec;
    if (k + 1 >= DiskLogger::kMaxArchives) return fs::remove(archive, ec) && !ec;
    if (!ShiftArchive(k + 1)) return false;
    const fs::path next = ArchiveOf(baseName_, k + 1);
    if (fs::exists(next, ec) || ec) return false;
    fs::rename(archive, next, ec);
    return !ec;
  }

  std::FILE* stream_ = nullptr;
  std::string streamProcess_;
  fs::path baseName_;
  fs::path logFile_;
  uint64_t size_ = 0;
  uint64_t nextRotationNs_ = 0;
  uint64_t lastStatusNs_ = 0;
  std::string line_;
  boost::gregorian::date cachedDay_;  // the day whose Date column is cachedDate_
  std::string cachedDate_;
};

DiskLogger::DiskLogger() : helper_(std::make_unique<Helper>()) {}

DiskLogger::~DiskLogger() {
  {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (g_instance.expired()) g_instance.reset();
  }
  helper_->sinkConnection.disconnect();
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
      });
  helper_->sinkConnection.disconnect();
  helper_->sinkConnection = connection;
}

std::shared_ptr<DiskLogger> DiskLogger::GetInstance() {
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  return g_instance.lock();
}

LogLevel DiskLogger::GetMinLevel() const { return static_cast<LogLevel>(helper_->minLevel.load()); }

void DiskLogger::SetMinLevel(LogLevel level) { helper_->minLevel.store(static_cast<int>(level)); }

fs::path DiskLogger::LogFilePath(const std::string& processName) {
  return LogFileOf(BaseName(GetSettingsDirectory(), processName));
}

fs::path DiskLogger::ArchivePath(const std::string& processName, int k) {
  return ArchiveOf(BaseName(GetSettingsDirectory(), processName), k);
}

}  // namespace Orx::Common
