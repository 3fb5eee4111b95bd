#include "foundation/DiskLogger.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/signals2/connection.hpp>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/CsvLogLine.h"
#include "foundation/Format.h"
#include "foundation/GzipArchive.h"
#include "foundation/Log.h"
#include "foundation/Logger.h"
#include "foundation/SettingsDirectory.h"
#include "foundation/SharedLogFile.h"
#include "foundation/ThreadUtil.h"
#include "platform/Platform.h"
#include "platform/Process.h"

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
// reason, and counted until the count itself is written into the file (the
// first line of the file once it can be written again), or, at the end,
// reported to the console and the bus log.
const char kCannotWrite[] = "The disk log cannot write to %1%: %2%. Its lines are lost until it can.";
const char kWritesAgain[] = "The disk log writes to %1% again; lines lost: %2%";
const char kLostAtEnd[] = "The disk log ends with %2% lines that it could not write to %1%; they are lost";
const char kCannotArchive[] =
    "The disk log could not archive %1%: %2%. Its lines go on into it; archiving is tried again in a minute.";
const char kArchivesAgain[] = "The disk log archives %1% again";
const char kArchivesEarly[] =
    "The disk log archives %1% before it is full: it holds %2% octets, and its folder has %3% octets left";
const char kKeptAside[] =
    "The disk log could not archive %1%: %2%. Its lines are kept in %3%, which is archived once it can be.";
const char kArchivedUnwaited[] =
    "The disk log archived %1% while another process still held it; that process counts the lines it may lose.";
const char kMayBeLost[] =
    "The disk log found %1% archived or removed by another process; lines written to it just before that may be "
    "lost: %2%";
const char kInPlaceMayBeLost[] =
    "The disk log archived %1% where it lies; lines that another process wrote to it meanwhile are lost: %2%";
const char kArchiveDropped[] = "The disk log deletes its oldest archive %1% to make room for a newer one";
const char kAsideArchived[] = "The disk log archived %1%, which an earlier archiving had to leave";

std::atomic<uint64_t> g_maxFileSize{DiskLogger::kMaxFileSize};
std::atomic<void (*)(const char*)> g_archiveStepHook{nullptr};

void ArchiveStep(const char* step) {
  if (const auto hook = g_archiveStepHook.load(std::memory_order_relaxed)) hook(step);
}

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
    // Let go before `alive`: a destructor it runs finds no write under way.
    const Writing writing(writing_);
    if (finished_.load()) return;
    // The console's copy of a count that is in the file already.
    if (!echo_.empty() && level == LogLevel_Warning && message == echo_) {
      echo_.clear();
      return;
    }
    std::error_code error = std::make_error_code(std::errc::io_error);
    try {
      // The count of the lines lost goes into the file before the next line,
      // or that line is lost as well: the count lasts only there.
      if (GetFile(processName, steadyNs, error) && (owed_ == 0 || WriteOwed(processName, utcTime, steadyNs, error))) {
        const std::string_view line = line_.Format(processName, level, utcTime, steadyNs, threadName, message);
        // Every line reaches the file at once, in one write, or not at all.
        const bool written = file_.Append(line.data(), line.size(), error);
        line_.Trim();
        if (written) {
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

  // The end of the process: what is still owed is written into the file
  // where it can take it, and given back for the console and the bus log.
  // Nothing is written after it.
  uint64_t Finish() {
    // A write under way (the logger thread's) ends first; none begins after.
    finished_.store(true);
    while (writing_.load() != 0) std::this_thread::yield();
    const uint64_t owed = owed_;
    if (owed == 0) return 0;
    try {
      std::error_code error;
      const bpt::ptime now = bpt::microsec_clock::universal_time();
      const uint64_t steadyNs = platform::SteadyNowNs();
      const std::string text = (Format(kLostAtEnd) % logFile_.parent_path().wstring() % owed).str();
      if (!streamProcess_.empty() && (file_.IsOpen() || Open(steadyNs, error))) {
        const std::string_view line = line_.Format(streamProcess_, LogLevel_Error, now, steadyNs, GetThreadName(), text);
        file_.Append(line.data(), line.size(), error);
      }
    } catch (...) {
      // The console and the bus log still get the count.
    }
    owed_ = 0;
    return owed;
  }

  // After Finish.
  fs::path Folder() const { return logFile_.parent_path(); }

 private:
  // A line that could not be written: the first of a run says why.
  void Lost(const std::error_code& error) {
    ++owed_;
    if (failing_) return;
    failing_ = true;
    LogLocal(LogLevel_Error, kCannotWrite, logFile_.parent_path().wstring(), error.message());
  }

  // The count of the lines lost, as a line of the disk log's own before the
  // next record. The console gets it too, as a record that this log skips.
  bool WriteOwed(const std::string& processName, const bpt::ptime& utcTime, uint64_t steadyNs,
                 std::error_code& error) {
    const std::string text = (Format(kWritesAgain) % logFile_.parent_path().wstring() % owed_).str();
    const std::string_view line =
        line_.Format(processName, LogLevel_Warning, utcTime, steadyNs, GetThreadName(), text);
    if (!file_.Append(line.data(), line.size(), error)) return false;
    owed_ = 0;
    failing_ = false;
    echo_ = text;
    LogLocal(LogLevel_Warning, "%1%", text);
    return true;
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
    if (!leftAside_.empty() && steadyNs >= nextAsideTryNs_) ArchiveLeftAside(steadyNs);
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
    if (ec || room.available >= size / 4 + kRoomKeptOctets) return false;
    // Another writer's file set aside while it is compressed takes room that
    // its end gives back: counted as room, so that two writers of a small
    // folder do not archive early again and again, pushing their history
    // out of the chain.
    roomLeft_ += OthersAsideOctets();
    return roomLeft_ < size / 4 + kRoomKeptOctets;
  }

  uint64_t OthersAsideOctets() {
    const std::string prefix = logFile_.stem().string() + SharedLogFile::kAsideInfix;
    const std::string own = prefix + std::to_string(platform::CurrentProcessId()) + "_";
    uint64_t octets = 0;
    std::error_code ec;
    for (fs::directory_iterator it(logFile_.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.rfind(prefix, 0) != 0 || name.rfind(own, 0) == 0) continue;
      std::error_code sizeError;
      const uint64_t size = it->file_size(sizeError);
      if (!sizeError) octets += size;
    }
    return octets;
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
    ArchiveStep("aside");
    if (!file_.AwaitOtherWriters()) LogLocal(LogLevel_Warning, kArchivedUnwaited, logFile_.wstring());
    if (WriteGzipArchive(*aside, ArchiveOf(baseName_, 0), &failure)) {
      std::error_code ec;
      fs::remove(*aside, ec);
      ArchivedAgain();
    } else if (platform::RenameNoReplace(*aside, logFile_)) {
      // The lines go on into the file, as they would had it not been renamed.
      ArchiveFailed(steadyNs, failure);
    } else {
      // Another writer has begun a new file meanwhile, or the folder takes
      // no name any more (turned read-only): the file stays aside until it
      // can be archived, tried again with the archiving.
      LogLocal(LogLevel_Error, kKeptAside, logFile_.wstring(), failure.message(), aside->wstring());
      leftAside_.push_back(*aside);
      nextAsideTryNs_ = steadyNs + kRotationRetryNs;
      nextRotationNs_ = nextAsideTryNs_;
    }
    file_.Close();
  }

  // Files this writer had to leave aside: each into archive 0 once it can
  // be, then removed; one that is gone (removed by hand) is forgotten.
  void ArchiveLeftAside(uint64_t steadyNs) {
    std::vector<fs::path> still;
    for (const fs::path& aside : leftAside_) {
      std::error_code ec;
      if (!fs::exists(aside, ec) && !ec) continue;
      std::error_code failure = ShiftArchive(0);
      if (!failure && WriteGzipArchive(aside, ArchiveOf(baseName_, 0), &failure)) {
        fs::remove(aside, ec);
        LogLocal(LogLevel_Notice, kAsideArchived, aside.wstring());
        continue;
      }
      still.push_back(aside);
    }
    leftAside_ = std::move(still);
    nextAsideTryNs_ = steadyNs + kRotationRetryNs;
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
  //
  // Another writer may append to it between its compression and its end:
  // those lines are counted from what it holds past the compressed part.
  std::error_code ArchiveInPlace() {
    std::error_code ec;
    uint64_t compressed = 0;
    if (!WriteGzipArchive(logFile_, ArchiveOf(baseName_, 0), &ec, &compressed)) return ec;
    ArchiveStep("in-place");
    file_.Close();
    // A writer of a removed file counts its own lines at its next look.
    if (fs::remove(logFile_, ec)) return {};
    ec.clear();
    // An emptied one looks the same to its writers: their lines past the
    // compressed part are counted here, as late as can be.
    const uint64_t late = LinesPast(logFile_, compressed);
    fs::resize_file(logFile_, 0, ec);
    if (!ec && late > 0) LogLocal(LogLevel_Warning, kInPlaceMayBeLost, logFile_.wstring(), late);
    return ec;
  }

  // The lines a file holds past an offset (the end of what was compressed).
  static uint64_t LinesPast(const fs::path& file, uint64_t offset) {
    std::ifstream in(file, std::ios::binary);
    if (!in || !in.seekg(static_cast<std::streamoff>(offset))) return 0;
    uint64_t lines = 0;
    char buffer[16384];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
      lines += static_cast<uint64_t>(std::count(buffer, buffer + in.gcount(), '\n'));
    }
    return lines;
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
      if (!ec) LogLocal(LogLevel_Warning, kArchiveDropped, archive.wstring());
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
  std::vector<fs::path> leftAside_;  // set aside by this writer, not archived yet
  uint64_t nextAsideTryNs_ = 0;
  // The record slot runs on the logger thread; Finish, on the thread that
  // ends the process, waits for a write under way rather than take a lock
  // at every line.
  struct Writing {
    explicit Writing(std::atomic<int>& count) : count_(count) { count_.fetch_add(1); }
    ~Writing() { count_.fetch_sub(1); }
    std::atomic<int>& count_;
  };
  std::atomic<int> writing_{0};
  std::atomic<bool> finished_{false};
  bool failing_ = false;  // the last line could not be written
  uint64_t owed_ = 0;     // lines lost whose count is not in the file yet
  std::string echo_;      // the console's copy of the last count written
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
  ReportOwed();
}

void DiskLogger::Finish() {
  Logger::Helper::Drain();
  helper_->sinkConnection.disconnect();
  Logger::Helper::RefreshWantedLevel();
  ReportOwed();
  Logger::Helper::Drain();
}

void DiskLogger::ReportOwed() {
  // Through the log statement, whose sinks are the console and the bus
  // log: the disk log is no longer one of them.
  if (const uint64_t owed = helper_->Finish()) Log(LogLevel_Error, kLostAtEnd, helper_->Folder().wstring(), owed);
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

void DiskLogger::SetArchiveStepForTest(void (*hook)(const char* step)) { g_archiveStepHook.store(hook); }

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
