/*
 * Provides the test support for the service host. TempFolder makes and removes a unique directory.
 * LogCapture collects logged lines through a sink on the logger. RecordingReporter keeps every
 * status report and passes controls to the registered handler. FakeInstall lays out an install
 * tree whose programs are copies of ORX_FAKE_CHILD, steered through environment variables pointing
 * at plan, record, marker and spawn-time files, and ends the recorded processes when destroyed.
 * TestController overrides the controller's hooks for failures, instant sleeps and scripted child
 * lookups, journalling what it did. ShortTimings gives small bounds that tests raise field by
 * field.
 */
#include "ServiceHostTestSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <ostream>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>

#include "foundation/LocalConfig.h"
#include "platform/Platform.h"
#include "platform/Process.h"

namespace fs = std::filesystem;

namespace servicehost_test {

TempFolder::TempFolder(const std::string& tag) {
  static std::atomic<int> counter{0};
  std::random_device random;
  // Process id, a process-wide counter and a random number keep folders apart across test
  // processes and threads; tag "stop", pid 4242 and counter 0 give orx_stop_4242_0_ followed by up
  // to five digits.
  path_ = fs::temp_directory_path() / ("orx_" + tag + "_" + std::to_string(platform::CurrentProcessId()) + "_" +
                                       std::to_string(counter++) + "_" + std::to_string(random() % 100000));
  fs::create_directories(path_);
}

TempFolder::~TempFolder() {
  // The error_code overload keeps the destructor from throwing when removal fails, for example
  // while a child still holds a file open.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

LogCapture::LogCapture() {
  connection_ = Logger::Helper::ConnectRecordSink(
      [this](LogLevel level, const boost::posix_time::ptime&, uint64_t, const std::string&, const std::string& text) {
        // The sink is called from the logger's thread, so lines_ is guarded against readers in
        // Lines.
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back({level, text});
      });
  Logger::Helper::RefreshWantedLevel();
}

LogCapture::~LogCapture() {
  // Disconnecting does not wait for a line the logger thread is handing over.
  Logger::Helper::Drain();
  connection_.disconnect();
  Logger::Helper::RefreshWantedLevel();
}

std::vector<LogLine> LogCapture::Lines() {
  // Drained first so lines handed to the logger before this call are in lines_ when it is copied.
  Logger::Helper::Drain();
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::vector<std::string> LogCapture::Find(LogLevel level, const std::string& prefix) {
  std::vector<std::string> found;
  for (const LogLine& line : Lines()) {
    // rfind at position 0 is a starts-with test; an empty prefix matches every line of the level,
    // which tests use to take all Errors.
    if (line.level == level && line.message.rfind(prefix, 0) == 0) found.push_back(line.message);
  }
  return found;
}

std::ostream& operator<<(std::ostream& out, const StatusReport& r) {
  return out << "{state " << r.state << ", exit " << r.exitCode << ", hint " << r.waitHint << ", check point "
             << r.checkPoint << ", controls " << r.controls << ", service exit " << r.serviceExitCode << "}";
}

platform::ServiceStatusHandle RecordingReporter::RegisterHandler(const std::wstring&,
                                                                 platform::ServiceControlFunction handler,
                                                                 void* context) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = handler;
  context_ = context;
  return 1;
}

bool RecordingReporter::Report(platform::ServiceStatusHandle, const platform::ServiceStatus& s) {
  std::size_t number = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back(
        {s.currentState, s.win32ExitCode, s.waitHint, s.checkPoint, s.controlsAccepted, s.serviceSpecificExitCode});
    // number is the 1-based position of this report; onReport runs outside the lock, so it may
    // call Reports or Control, which take the same non-recursive mutex.
    number = reports_.size();
  }
  changed_.notify_all();
  if (onReport) onReport(number);
  // The report is recorded even when failReports makes it look failed to the caller.
  return !failReports;
}

std::vector<StatusReport> RecordingReporter::Reports() {
  std::lock_guard<std::mutex> lock(mutex_);
  return reports_;
}

bool RecordingReporter::WaitForState(uint32_t state) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Every report so far is checked, not only the newest, so a state reported before the wait began
  // still counts; false after 20 s without it.
  return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
    for (const StatusReport& r : reports_) {
      if (r.state == state) return true;
    }
    return false;
  });
}

void RecordingReporter::Control(uint32_t control) {
  platform::ServiceControlFunction handler;
  void* context;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handler = handler_;
    context = context_;
  }
  // Called outside the lock because the handler may report a status, which locks mutex_; with no
  // handler registered the control is dropped.
  if (handler != nullptr) handler(control, context);
}

FakeInstall::FakeInstall() : root_("servicehost"), install_(root_.Path() / "ORX") {
  const std::string suffix = platform::ExecutableSuffix();
  const fs::path fake = ORX_FAKE_CHILD;
  fs::create_directories(install_ / "Launcher");
  std::ofstream(install_ / "Launcher" / "launcher.jar").close();
  fs::create_directories(install_ / "WebServer" / "starter");
  fs::create_directories(install_ / "StreamingServer");
  fs::create_directories(install_ / "SystemAdvisor");
  fs::create_directories(JavaHome() / "bin");
  fs::copy_file(fake, install_ / "StreamingServer" / ("OrxStreamingServer" + suffix));
  fs::copy_file(fake, install_ / "SystemAdvisor" / ("OrxSystemAdvisor" + suffix));
  // One fake binary serves under three names; the java copy sits under JavaHome so JAVA_HOME below
  // leads the web server's launch to it.
  fs::copy_file(fake, JavaPath());
  platform::SetEnv("JAVA_HOME", JavaHome().string().c_str());
  platform::SetEnv("ORX_FAKE_RECORD", (root_.Path() / "record.txt").string().c_str());
  platform::SetEnv("ORX_FAKE_PLAN", (root_.Path() / "plan.txt").string().c_str());
  platform::SetEnv("ORX_FAKE_MARKER", Marker().string().c_str());
  platform::SetEnv("ORX_FAKE_OTHER", (install_ / "SystemAdvisor" / ("OrxSystemAdvisor" + suffix)).string().c_str());
  platform::SetEnv("ORX_FAKE_LIFETIME_MS", "30000");
  platform::SetEnv("ORX_FAKE_SPAWN_AT", (root_.Path() / "spawn_at.txt").string().c_str());
  // Starts with an empty plan file so a stale plan from earlier cannot be read.
  SetPlan("");
}

FakeInstall::~FakeInstall() {
  // Processes are ended before the variables are cleared.
  EndAll();
  for (const char* name : {"ORX_FAKE_RECORD", "ORX_FAKE_PLAN", "ORX_FAKE_MARKER", "ORX_FAKE_OTHER", "ORX_FAKE_SPAWN_AT"}) {
    platform::SetEnv(name, nullptr);
  }
}

fs::path FakeInstall::JavaPath() const { return JavaHome() / "bin" / (std::string("java") + platform::ExecutableSuffix()); }

void FakeInstall::SetPlan(const std::string& text) { std::ofstream(root_.Path() / "plan.txt") << text; }

void FakeInstall::SpawnIn(uint32_t ms) {
  const fs::path at = root_.Path() / "spawn_at.txt";
  std::ofstream(root_.Path() / "spawn_at.tmp") << (platform::UtcNowMicros() / 1000 + ms);
  // Written to a temporary name and renamed, so the fake child sees either no file or the whole
  // number; with now at 1000000 ms and ms 750 it holds 1000750.
  fs::rename(root_.Path() / "spawn_at.tmp", at);
}

std::vector<std::map<std::string, std::string>> FakeInstall::Records() {
  std::vector<std::map<std::string, std::string>> records;
  std::ifstream file(root_.Path() / "record.txt");
  std::string line;
  while (std::getline(file, line)) {
    // Lines ending in CRLF lose the carriage return before splitting.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::map<std::string, std::string> fields;
    std::istringstream parts(line);
    std::string field;
    // Fields are tab-separated key=value pairs; a field without '=' is skipped, a repeated key
    // keeps its last value, and an empty line still counts as a record.
    while (std::getline(parts, field, '\t')) {
      const std::size_t eq = field.find('=');
      if (eq != std::string::npos) fields[field.substr(0, eq)] = field.substr(eq + 1);
    }
    records.push_back(std::move(fields));
  }
  return records;
}

bool FakeInstall::WaitForRecords(std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The whole file is reread every 10 ms until count records exist or 20 s pass.
  while (Records().size() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void FakeInstall::EndAll() {
  for (const auto& record : Records()) {
    const auto pid = record.find("pid");
    if (pid == record.end()) continue;
    const platform::ProcessStart opened = platform::OpenProcessById(static_cast<uint32_t>(std::stoul(pid->second)));
    if (!opened.process) continue;
    const platform::ProcessState state = platform::QueryProcessState(*opened.process);
    // Only processes still running are terminated, with exit code 0.
    if (state.ok && state.running) platform::TerminateProcess(*opened.process, 0, nullptr);
  }
}

void TestController::SetSettings(const std::string& xml) {
  auto root = std::make_shared<Orx::Service::LocalConfig::LocalConfig>();
  root->LoadFromString(xml);
  SetLaunchedService(nullptr, nullptr, root);
}

std::shared_ptr<platform::ManualResetEvent> TestController::CreateEventObject(uint32_t* error) {
  // failEvent is the 0-based index of the creation to fail; an empty slot is still pushed so later
  // events keep their indexes, e.g. failEvent 2 fails the third call and the fourth lands at index
  // 3.
  if (static_cast<int>(madeEvents.size()) == failEvent) {
    madeEvents.emplace_back();
    *error = failEventError;
    return nullptr;
  }
  auto event = OrxWindowsServiceController::CreateEventObject(error);
  if (answerAtOnce && madeEvents.size() == 1) event->Signal();  // webServerRunningEvent
  madeEvents.push_back(event);
  return event;
}

platform::ProcessStart TestController::StartChildProcess(const platform::ProcessLaunch& launch) {
  if (failLaunch && failLaunch(launch)) {
    platform::ProcessStart failed;
    // Error 2 is returned whenever the failLaunch predicate accepts the launch.
    failed.error = 2;
    return failed;
  }
  return OrxWindowsServiceController::StartChildProcess(launch);
}

platform::ProcessState TestController::QueryChildState(platform::ProcessHandle& process) {
  if (failQuery && failQuery(process.Id())) {
    platform::ProcessState failed;
    // Error 5 is what StopEndsTheRestAfterTheGrace expects through DescribeError(5).
    failed.error = 5;
    return failed;
  }
  return OrxWindowsServiceController::QueryChildState(process);
}

std::thread TestController::CreateWorkerThread(std::function<void()> body) {
  // threadsMade_ counts every call; the call whose index equals failThread throws as a failed
  // thread creation would.
  if (threadsMade_++ == failThread) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  return OrxWindowsServiceController::CreateWorkerThread(std::move(body));
}

void TestController::SleepFor(uint32_t ms) {
  if (!instantSleeps) return OrxWindowsServiceController::SleepFor(ms);
  // With instantSleeps there is no wait, only a journal entry such as "sleep 1000" for the pace
  // tests to compare.
  Note("sleep " + std::to_string(ms));
}

platform::ChildProcessFinder::QueryResult TestController::QueryJavaChild(platform::ChildProcessFinder& finder,
                                                                         uint32_t parentId) {
  // Without a hook the real query runs and nothing is journalled.
  if (!queryJavaChild) return OrxWindowsServiceController::QueryJavaChild(finder, parentId);
  Note("query");
  return queryJavaChild(parentId);
}

uint32_t TestController::QueryJavaChildSnapshot(platform::ChildProcessFinder& finder, uint32_t parentId) {
  if (!snapshotJavaChild) return OrxWindowsServiceController::QueryJavaChildSnapshot(finder, parentId);
  Note("snapshot");
  return snapshotJavaChild(parentId);
}

bool TestController::SnapshotReplacesFailedQuery() {
  // An unset underWine leaves the choice to the base controller.
  return underWine ? *underWine : OrxWindowsServiceController::SnapshotReplacesFailedQuery();
}

void TestController::Note(std::string entry) {
  // Guarded because the ServiceThread and the test thread may both write or read the journal.
  std::lock_guard<std::mutex> lock(journalMutex_);
  journal_.push_back(std::move(entry));
}

std::vector<std::string> TestController::Journal() {
  std::lock_guard<std::mutex> lock(journalMutex_);
  return journal_;
}

std::vector<std::string> WithoutQueryFallback(std::vector<std::string> errors, long* fallbacks) {
  static const std::string kQueryFailed =
      "OrxWindowsServiceController::GetWebServerSubProcess() Query for ProcessId failed. Error code = 0x";
  const auto kept = std::remove_if(errors.begin(), errors.end(),
                                   [](const std::string& e) { return e.rfind(kQueryFailed, 0) == 0; });
  // remove_if moves kept lines to the front; the tail's length is the number removed, so three
  // errors with one failed query give fallbacks 1 and two lines back.
  if (fallbacks != nullptr) *fallbacks = static_cast<long>(errors.end() - kept);
  errors.erase(kept, errors.end());
  return errors;
}

HostTimings ShortTimings() {
  HostTimings t;
  t.startTimeoutMs = 300;
  t.startCheckpointMs = 10;
  t.stopTimeoutMs = 15;
  t.stopCheckpointMs = 10;
  t.stoppedReportDelayMs = 20;
  t.watchIntervalMs = 10;
  t.registrationWaitMs = 10;
  t.shutdownGraceMs = 300;
  // Room for a loaded machine (and wine) to start the web server's child.
  t.lookupIntervalMs = 300;
  t.lookupAttempts = 10;
  t.microserviceWaitMs = 10;
  t.microserviceEndWaitMs = 2000;
  t.serviceThreadEndWaitMs = 5000;
  return t;
}

}  // namespace servicehost_test
