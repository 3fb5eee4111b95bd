#pragma once
// What the service host's tests share: a private folder with an install tree
// of fake children, captured log lines, a recording status reporter and a
// controller whose bus service, shutdown request and system calls a test
// scripts.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "foundation/LogLevel.h"
#include "foundation/Logger.h"
#include "framework/BaseServiceDecorator.h"
#include "servicehost/OrxWindowsServiceController.h"
#include "tests/framework/StopLatch.h"

namespace servicehost_test {

// A new empty folder, removed at the end.
class TempFolder {
 public:
  explicit TempFolder(const std::string& tag);
  ~TempFolder();
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct LogLine {
  LogLevel level;
  std::string message;
};

// Keeps the logger alive and collects every line it writes.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<LogLine> Lines();  // after the logger wrote all posted lines
  // The lines at the level that start with the prefix.
  std::vector<std::string> Find(LogLevel level, const std::string& prefix);

 private:
  Logger::ScopedHolder holder_;
  std::mutex mutex_;
  std::vector<LogLine> lines_;
  boost::signals2::scoped_connection connection_;
};

// One status report as the service control manager would see it.
struct StatusReport {
  uint32_t state, exitCode, waitHint, checkPoint, controls;
  uint32_t serviceExitCode = 0;
  bool operator==(const StatusReport&) const = default;
};
std::ostream& operator<<(std::ostream& out, const StatusReport& r);

class RecordingReporter : public IServiceStatusReporter {
 public:
  platform::ServiceStatusHandle RegisterHandler(const std::wstring& name, platform::ServiceControlFunction handler,
                                                void* context) override;
  bool Report(platform::ServiceStatusHandle handle, const platform::ServiceStatus& status) override;
  uint32_t LastError() override { return lastError; }
  bool StopCanArriveWhileStarting() override { return stopCanArriveWhileStarting; }

  // Every report is recorded and then refused with lastError, as a
  // SetServiceStatus that fails.
  std::atomic<bool> failReports{false};
  uint32_t lastError = 0;
  // As on Windows unless set: a stop during START_PENDING is refused.
  bool stopCanArriveWhileStarting = false;

  // Called on the reporting thread with the report's number (from 1); it
  // must not report again.
  std::function<void(std::size_t)> onReport;
  std::vector<StatusReport> Reports();
  // Waits (bounded) until a report in the state has been made.
  bool WaitForState(uint32_t state);
  // Sends a control as the dispatcher would.
  void Control(uint32_t control);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<StatusReport> reports_;
  platform::ServiceControlFunction handler_ = nullptr;
  void* context_ = nullptr;
};

// An install tree of fake children and the environment they read.
class FakeInstall {
 public:
  FakeInstall();
  ~FakeInstall();  // ends every fake still running
  const std::filesystem::path& Install() const { return install_; }
  std::filesystem::path JavaHome() const { return root_.Path() / "jdk"; }
  std::filesystem::path JavaPath() const;
  std::filesystem::path Marker() const { return root_.Path() / "shutdown.marker"; }
  void SetPlan(const std::string& text);
  // When a web server planned with "spawnat" starts its child: ms from now.
  void SpawnIn(uint32_t ms);
  // One map of fields per recorded start, in order.
  std::vector<std::map<std::string, std::string>> Records();
  // Waits (bounded) for the number of records.
  bool WaitForRecords(std::size_t count);
  void EndAll();

 private:
  TempFolder root_;
  std::filesystem::path install_;
};

// A launched service as the launcher hands it over: the decorator around the
// bus service, whose Wait returns once it was stopped.
class FakeLaunched : public BaseServiceDecorator {
 public:
  using BaseServiceDecorator::BaseServiceDecorator;
  void Wait() override { stopped_.Wait(); }
  bool Stop(bool) override {
    stopped_.Release();
    return true;
  }
  bool Stopped() { return stopped_.Released(); }

 private:
  StopLatch stopped_;
};

// The controller of the tests: short waits, a recording reporter, a recorded
// process exit, and scriptable steps.
class TestController : public OrxWindowsServiceController {
 public:
  TestController(HostTimings timings, std::filesystem::path install, std::shared_ptr<IServiceStatusReporter> reporter,
                 ProcessExit exit)
      : OrxWindowsServiceController(timings, std::move(install), std::move(reporter), std::move(exit)) {}

  std::function<void(TestController&)> onMicroserviceStart;
  std::function<void(TestController&)> onRequestShutdown;
  // Replaces the ServiceThread when set.
  std::function<void(TestController&)> serviceThreadScript;
  // Event creation number (from 0) that fails, with its error code.
  int failEvent = -1;
  uint32_t failEventError = 8;
  // Launches that fail (with error 2) when this says so.
  std::function<bool(const platform::ProcessLaunch&)> failLaunch;
  // Processes whose state cannot be read.
  std::function<bool(uint32_t id)> failQuery;
  std::vector<std::weak_ptr<platform::ManualResetEvent>> madeEvents;
  // The web server's answer comes as soon as its event exists.
  bool answerAtOnce = false;
  // Worker thread creation number (from 0: the MicroserviceThread, then the
  // ServiceThread) that fails as std::thread fails without resources.
  int failThread = -1;
  // Sleeps return at once when set; every sleep is written to the journal.
  bool instantSleeps = false;
  // The Java child's lookup: each query and snapshot is written to the
  // journal and answered by these when they are set.
  std::function<platform::ChildProcessFinder::QueryResult(uint32_t parent)> queryJavaChild;
  std::function<uint32_t(uint32_t parent)> snapshotJavaChild;
  std::optional<bool> underWine;
  std::vector<std::string> Journal();

  void MicroserviceStart() override {
    if (onMicroserviceStart) {
      onMicroserviceStart(*this);
    } else if (realMicroservice) {
      OrxWindowsServiceController::MicroserviceStart();
    }
  }
  // The MicroserviceStart of the service when no script is set.
  bool realMicroservice = false;
  // Replaces the launcher's call of the real MicroserviceStart when set.
  std::function<bool(TestController&, const RunCommand&)> launchBusService;

  void RequestShutdown() override {
    if (onRequestShutdown) onRequestShutdown(*this);
  }
  bool LaunchBusService(const RunCommand& run) override {
    if (!launchBusService) return OrxWindowsServiceController::LaunchBusService(run);
    return launchBusService(*this, run);
  }
  uint32_t ServiceThread() override {
    if (!serviceThreadScript) return OrxWindowsServiceController::ServiceThread();
    serviceThreadScript(*this);
    return 0;
  }

  using OrxWindowsServiceController::EventId;
  using OrxWindowsServiceController::RunCommand;
  using OrxWindowsServiceController::GetService;
  using OrxWindowsServiceController::GetEvent;
  using OrxWindowsServiceController::Processes;
  using OrxWindowsServiceController::SetBusLaunch;
  using OrxWindowsServiceController::SetConfigManager;
  using OrxWindowsServiceController::SetLaunchedService;
  using OrxWindowsServiceController::SetServiceError;
  using OrxWindowsServiceController::SignalEvent;
  using OrxWindowsServiceController::StopsWaitingForAChild;
  using OrxWindowsServiceController::TimedOutWaits;
  using OrxWindowsServiceController::WaitEvent;

  // The settings tree from XML text.
  void SetSettings(const std::string& xml);

 protected:
  std::shared_ptr<platform::ManualResetEvent> CreateEventObject(uint32_t* error) override;
  platform::ProcessStart StartChildProcess(const platform::ProcessLaunch& launch) override;
  platform::ProcessState QueryChildState(platform::ProcessHandle& process) override;
  std::thread CreateWorkerThread(std::function<void()> body) override;
  void SleepFor(uint32_t ms) override;
  platform::ChildProcessFinder::QueryResult QueryJavaChild(platform::ChildProcessFinder& finder,
                                                           uint32_t parentId) override;
  uint32_t QueryJavaChildSnapshot(platform::ChildProcessFinder& finder, uint32_t parentId) override;
  bool SnapshotReplacesFailedQuery() override;

 private:
  void Note(std::string entry);
  std::mutex journalMutex_;
  std::vector<std::string> journal_;
  int threadsMade_ = 0;
};

// The Error lines without the one that says the system's WMI could not run
// the Java child's query (wine), after which a process snapshot answers.
std::vector<std::string> WithoutQueryFallback(std::vector<std::string> errors, long* fallbacks = nullptr);

// Waits that keep a test fast: every step in milliseconds.
HostTimings ShortTimings();

}  // namespace servicehost_test
