#include "foundation/DiskLogger.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/signals2/connection.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "foundation/CsvLogLine.h"
#include "foundation/GzipArchive.h"
#include "foundation/Log.h"
#include "foundation/Logger.h"
#include "foundation/SettingsDirectory.h"
#include "foundation/SharedLogFile.h"
#include "platform/Platform.h"

namespace Orx::Common {

namespace fs = std::filesystem;
namespace bpt = boost::posix_time;

namespace {

// After a rotation that failed (an archive held open by another program, a
// full disk), lines go on into the old file and rotation is tried again only
// after this pause, not before every line.
constexpr uint64_t kRotationRetryNs = 60ull * 1000 * 1000 * 1000;
// The file's status (does the path still name it, has someone else changed
// its size) is read when the file is opened and then at most every 250 ms
// of record time; in between the size is counted from the lines written.
// Reading it before every line would double the system calls of a line.
constexpr uint64_t kStatusIntervalNs = 250ull * 1000 * 1000;

// A file of this size or more is archived early when its folder has less
// room left than a quarter of it (more than its archive takes) and this;
// the room is read every kRoomLookEveryOctets of lines.
constexpr uint64_t kEarlyArchiveOctets = 1024 * 1024;
constexpr uint64_t kRoomKeptOctets = 1024 * 1024;
constexpr uint64_t kRoomLookEveryOctets = 256 * 1024;

// Lines that cannot be written are reported once, with the folder and the
// reason, and counted until a line can be written again.
const char kCannotWrite[] = "The disk log cannot write to %1%: %2%. Its lines are lost until it can.";
const char kWritesAgain[] = "The disk log writes to %1% again; lines lost: %2%";
const char kCannotArchive[] =
    "The disk log could not archive %1%: %2%. Its lines go on into it; archiving is tried again in a minute.";
const char kArchivesAgain[] = "The disk log archives %1% again";
const char kArchivesEarly[] =
    "The disk log archives %1% before it is full: it holds %2% octets, and its folder has %3% octets left";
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
        const std::string_view line = line_.Format(processName, level, utcTime, steadyNs, threadName, message);
        // Every line reaches the file at once, in one write, or not at all.
        const bool written = file_.Append(line.data(), line.size(), error);
        line_.Trim();
        if (written) {
          WritesAgain();
          ReportMayBeLost();
          return;
        }
        // A full folder leaves the file as it was: the next line is tried
        // into it (its folder may let it be opened no more). Any other
        // failure (the file gone, on Windows) leaves it unusable; it is
        // opened again for the next line.
        if (!platform::IsNoRoomError(error)) file_.Close();
      }
    } catch (...) {
      // Nothing may end the logger thread; the line is lost.
      file_.Close();
    }
    Lost(error);
  }

 private:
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
    const bool full = file_.Size() >= MaxFileSize();
    if ((full || ShortOfRoom()) && steadyNs >= nextRotationNs_) {
      Archive(steadyNs, !full);
      if (!file_.IsOpen() && !Open(steadyNs, error)) return false;
    }
    return true;
  }

  // A folder that fills before the file has reached its limit (a small
  // volume) left no room for a line and no rotation to make any: the file
  // is archived early, while its archive (a fraction of it) still fits.
  bool ShortOfRoom() {
    const uint64_t size = file_.Size();
    if (size < kEarlyArchiveOctets) {
      roomLookedAtSize_ = 0;
      return false;
    }
    if (roomLookedAtSize_ != 0 && size >= roomLookedAtSize_ && size < roomLookedAtSize_ + kRoomLookEveryOctets) {
      return false;
    }
    roomLookedAtSize_ = size;
    std::error_code ec;
    const fs::space_info room = fs::space(logFile_.parent_path(), ec);
    roomLeft_ = room.available;
    return !ec && room.available < size / 4 + kRoomKeptOctets;
  }

  bool Open(uint64_t steadyNs, std::error_code& error) {
    // The "Logs" folder may have gone with the file.
    std::error_code ec;
    fs::create_directories(logFile_.parent_path(), ec);
    if (!file_.Open(logFile_, CsvLogLine::kHeader, error)) return false;
    lastStatusNs_ = steadyNs;
    return true;
  }

  // Archives the full file (or, early, one whose folder is short of room)
  // unless another writer of this name does (then the path names a new file
  // at a next look, made before every line while the file is full).
  // Archive 0 is written and closed before the file is deleted, so a
  // failure anywhere keeps every line in a file or an archive. Leaves the
  // file closed once it was put aside, or when another writer had archived
  // it; when it could not be archived the file stays open.
  void Archive(uint64_t steadyNs, bool early) {
    if (!file_.ClaimArchiving()) return;
    if (!early && file_.Size() < MaxFileSize()) {
      file_.ReleaseArchiving();
      return;
    }
    if (early) LogLocal(LogLevel_Warning, kArchivesEarly, logFile_.wstring(), file_.Size(), roomLeft_);
    std::error_code failure = ShiftArchive(0);
    if (failure) {
      file_.ReleaseArchiving();
      ArchiveFailed(steadyNs, failure);
      return;
    }
    const std::optional<fs::path> aside = file_.SetAside();
    if (!aside) {
      // Another program holds the file without letting it be renamed
      // (Windows), or the folder takes no new name: it is archived where it
      // lies.
      failure = ArchiveInPlace();
      if (failure) {
        file_.ReleaseArchiving();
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

  // The log file into archive 0 where it lies, then let go and deleted (or
  // emptied, when it cannot be deleted), its lines being safe in the
  // archive. It is held until then: a folder that cannot be written (read
  // only) would not let it be opened again, and its lines would be lost
  // rather than go on into it.
  std::error_code ArchiveInPlace() {
    std::error_code ec;
    if (!WriteGzipArchive(logFile_, ArchiveOf(baseName_, 0), &ec)) return ec;
    file_.Close();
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
  uint64_t roomLookedAtSize_ = 0;  // the file's size when the folder's room was last read
  uint64_t roomLeft_ = 0;          // what it was
  bool failing_ = false;  // the last line could not be written
  uint64_t lost_ = 0;  // lines not written since the last one that was
  bool rotationFailing_ = false;
  CsvLogLine line_;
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

std::string DiskLogger::QuoteField(std::string_view field) { return CsvLogLine::QuoteField(field); }

}  // namespace Orx::Common
