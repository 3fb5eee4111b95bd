#pragma once
// The CSV disk log of a process: a sink on the logger's record signal that
// writes every record at or above its minimum level as one line of
// <system folder>Logs/<process>_log.csv (CsvLogLine), on the logger thread.
// A file that has reached 104,857,600 bytes is compressed into
// <process>_log_0.csv.gz before the next line (older archives move up to _9,
// the oldest is deleted); so is one of 1 MiB or more whose folder runs short
// of room for it. Several processes may write one file (SharedLogFile). The
// log writes where it still can: lines that find the folder full are
// counted until the count is written into the file (or, at the end, to the
// console and the bus log), and a file that cannot be archived goes on past
// its limit.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <boost/date_time/posix_time/ptime.hpp>

#include "foundation/LogLevel.h"

namespace Orx::Common {

class DiskLogger : public std::enable_shared_from_this<DiskLogger> {
 public:
  static constexpr int kMaxArchives = 10;
  static constexpr uint64_t kMaxFileSize = 104857600;  // 100 MiB

  class Helper;

  // Made by std::make_shared; not connected until Start.
  DiskLogger();
  ~DiskLogger();
  DiskLogger(const DiskLogger&) = delete;
  DiskLogger& operator=(const DiskLogger&) = delete;

  // Makes this the process's disk logger, keeps the name for the file and
  // the Process column, and connects to the running logger (without one,
  // nothing is ever written).
  void Start(std::string processName);

  // The end of the process: the records queued before it are written, then
  // the count of lines that could not be written and whose count is not in
  // the file yet is written into the file where it can take it, and to the
  // console and the bus log in any case ("The disk log ends with N lines
  // that it could not write to ..."). Nothing is written after it. The
  // destructor does the same without waiting for the queue.
  void Finish();

  // The live process-wide disk logger, or an empty pointer; never creates one.
  static std::shared_ptr<DiskLogger> GetInstance();

  LogLevel GetMinLevel() const;
  // Takes effect from the next record.
  void SetMinLevel(LogLevel level);

  // For tests: the size at which a file is archived; 0 puts kMaxFileSize back.
  static void LimitFileSizeForTest(uint64_t bytes);
  // For tests: called on the logger thread at a step of an archiving
  // ("aside": the file was just set aside; "in-place": a file archived where
  // it lies was just compressed); null for none.
  static void SetArchiveStepForTest(void (*hook)(const char* step));

  // Where the lines of a process go, and its archive k (0 the newest).
  static std::filesystem::path LogFilePath(const std::string& processName);
  static std::filesystem::path ArchivePath(const std::string& processName, int k);

  // A Thread or Message field as the line holds it: a text with a quote, a
  // comma or a line break is enclosed in quotes, its own quotes doubled so
  // that CSV readers get the text back; any other text is unchanged.
  static std::string QuoteField(std::string_view field);

 private:
  void ReportOwed();

  std::unique_ptr<Helper> helper_;
};

}  // namespace Orx::Common
