#pragma once
// The service host: the one Windows service of the system. Its service main
// reports the service's status, runs the ServiceThread, which starts, watches
// and stops every other process of the system, and the MicroserviceThread,
// which runs the host's own bus service; four manual-reset events tie them
// together (HostEvents). A failure anywhere ends the process with exit code
// -1 instead of a STOPPED report.
//
// What the start and the stop decide (which report may still be made, what
// a stop ends, where the bus service's launch stands, whether the next child
// may start) is kept in one place, ServiceLifecycle; the children's launches
// are in ChildLaunches, the install folder's paths in HostPaths.
//
// Threads: the service main thread (ServiceMain), the dispatcher's thread
// (ServiceControlHandler), the ServiceThread and the MicroserviceThread.
// The children belong to the ServiceThread; the status and its check point
// share one lock, the launched service, the bus service and the settings
// tree another; the worker threads hold the controller alive.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/LocalConfig.h"
#include "foundation/LocalConfigManager.h"
#include "foundation/LogLevel.h"
#include "platform/Event.h"
#include "platform/Platform.h"
#include "platform/Process.h"
#include "platform/ServiceControl.h"
#include "servicehost/ChildLaunches.h"
#include "servicehost/ErrorText.h"
#include "servicehost/HostEvents.h"
#include "servicehost/HostPaths.h"
#include "servicehost/HostTimings.h"
#include "servicehost/ServiceLifecycle.h"
#include "servicehost/ServiceStatusReporter.h"

class IServe;
namespace Orx::Service::WindowsService {
class OrxWindowsMicroservice;
}

class OrxWindowsServiceController : public std::enable_shared_from_this<OrxWindowsServiceController>,
                                    private ChildLaunches::System {
 public:
  using ProcessExit = std::function<void(int exitCode)>;
  using Factory = std::function<std::shared_ptr<OrxWindowsServiceController>()>;

  static constexpr const wchar_t* kServiceName = L"Tarvix ORX";
  static constexpr const char* kProcessName = "orx_windows_service";

  // The service's defaults: its own waits, the install folder of the
  // platform, the service control manager and the real end of the process.
  OrxWindowsServiceController();
  OrxWindowsServiceController(HostTimings timings, std::filesystem::path installDirectory,
                              std::shared_ptr<IServiceStatusReporter> statusReporter, ProcessExit processExit);
  virtual ~OrxWindowsServiceController();
  OrxWindowsServiceController(const OrxWindowsServiceController&) = delete;
  OrxWindowsServiceController& operator=(const OrxWindowsServiceController&) = delete;

  // The dispatcher's service main. Makes the controller with the factory set
  // by SetFactory (the defaults when none was set).
  static void StaticServiceMain(uint32_t argc, wchar_t** argv);
  static void SetFactory(Factory factory);
  // The control handler registered with the controller as its context.
  static void StaticServiceControlHandler(uint32_t control, void* context);

  virtual void ServiceMain(uint32_t argc, wchar_t** argv);
  virtual void ServiceControlHandler(uint32_t control);
  virtual uint32_t ServiceThread();
  virtual void RequestShutdown();
  virtual void MicroserviceStart();

  void UpdateServiceStatus(uint32_t state, uint32_t win32ExitCode, uint32_t waitHint);
  bool CreateEvents();
  bool ValidateEventHandle(const std::shared_ptr<platform::ManualResetEvent>& handle, const char* eventName,
                           uint32_t error);

  bool StartAllProcesses() { return children_.StartAllProcesses(); }
  uint32_t LaunchJar(const std::string& argument) { return children_.LaunchJar(argument); }
  uint32_t LaunchExe(const std::filesystem::path& program, const std::filesystem::path& workingFolder) {
    return children_.LaunchExe(program, workingFolder);
  }
  uint32_t LaunchWebServer() { return children_.LaunchWebServer(); }
  uint32_t CreateProcessAndTrack(const std::filesystem::path& program, const std::string& arguments,
                                 uint32_t creationFlags, std::shared_ptr<const std::vector<std::string>> environment,
                                 const std::filesystem::path& workingFolder) {
    return children_.CreateProcessAndTrack(program, arguments, creationFlags, std::move(environment), workingFolder);
  }
  std::shared_ptr<const std::vector<std::string>> BuildEnvironmentBlock() { return children_.BuildEnvironmentBlock(); }
  std::optional<std::filesystem::path> GetEnvironmentPath(const char* name) {
    return children_.GetEnvironmentPath(name);
  }
  uint32_t GetWebServerSubProcess(uint32_t webServerProcessId) {
    return children_.GetWebServerSubProcess(webServerProcessId);
  }
  bool CheckProcesses() { return children_.CheckProcesses(); }
  void KillAllRunningProccesses() { children_.KillAllRunningProccesses(); }

  std::filesystem::path GetInstallDirectory() const { return paths_.Install(); }
  std::filesystem::path GetLauncherDirectory() const { return paths_.LauncherDirectory(); }
  std::filesystem::path GetLauncherJarPath() const { return paths_.LauncherJar(); }
  std::filesystem::path GetStreamingServerPath() const { return paths_.StreamingServer(); }
  std::filesystem::path GetSystemAdvisorPath() const { return paths_.SystemAdvisor(); }
  std::filesystem::path GetWebServerDirectory() const { return paths_.WebServerDirectory(); }
  std::optional<std::filesystem::path> GetJavaPath() { return children_.GetJavaPath(); }

  // The launcher's run command: ties the launched bus service to the events.
  void runCommand(const std::shared_ptr<IServe>& launched);

  static std::string FormatLastError(uint32_t code) { return servicehost::FormatLastError(code); }
  static std::string DescribeError(uint32_t code) { return servicehost::DescribeError(code); }

  static constexpr const char* kWebServerStarterClass = ChildLaunches::kWebServerStarterClass;

  bool IsServiceError() const { return isServiceError.load(); }
  platform::ServiceStatus GetServiceStatus() {
    std::lock_guard<std::mutex> lock(statusMutex_);
    return serviceStatus;
  }

 protected:
  // The launched service, the host's bus service inside it and the settings
  // tree, as the run command sets them.
  void SetLaunchedService(std::shared_ptr<IServe> launched,
                          std::shared_ptr<Orx::Service::WindowsService::OrxWindowsMicroservice> bus,
                          std::shared_ptr<Orx::Service::LocalConfig::LocalConfig> settings) {
    std::lock_guard<std::mutex> lock(sharedMutex_);
    service = std::move(launched);
    microservice = std::move(bus);
    config = std::move(settings);
  }
  void SetConfigManager(std::shared_ptr<Orx::Service::LocalConfig::LocalConfigManager> manager) {
    std::lock_guard<std::mutex> lock(sharedMutex_);
    configManager = std::move(manager);
  }
  std::shared_ptr<IServe> GetService() {
    std::lock_guard<std::mutex> lock(sharedMutex_);
    return service;
  }
  std::shared_ptr<Orx::Service::WindowsService::OrxWindowsMicroservice> GetMicroservice() {
    std::lock_guard<std::mutex> lock(sharedMutex_);
    return microservice;
  }
  std::shared_ptr<Orx::Service::LocalConfig::LocalConfig> GetConfig() {
    std::lock_guard<std::mutex> lock(sharedMutex_);
    return config;
  }

  using EventId = HostEvents::Id;
  std::shared_ptr<platform::ManualResetEvent> GetEvent(EventId id) { return events_.Get(id); }
  void SignalEvent(EventId id);
  // True when the event is signalled within the time; a closed event counts
  // as signalled, so that no thread waits on it for ever.
  bool WaitEvent(EventId id, uint32_t timeoutMs) { return events_.Wait(id, timeoutMs); }
  void SetServiceError() { isServiceError = true; }
  // The bus service was launched (its run command runs), or could not be.
  void SetBusLaunch(bool launched) { lifecycle_.SetBusLaunch(launched); }
  // How many stops wait for a child's creation to end.
  int StopsWaitingForAChild() { return lifecycle_.StopsWaiting(); }
  // How many waits for the event ended without it.
  uint64_t TimedOutWaits(EventId id) const { return events_.TimedOutWaits(id); }

  using RunCommand = std::function<void(const std::shared_ptr<IServe>&)>;
  // The launcher's host form: reads the settings, launches the bus service
  // and calls `run` with it on this thread; false when it could not.
  virtual bool LaunchBusService(const RunCommand& run);

  // Seams of the operating system's calls, for tests.
  virtual std::shared_ptr<platform::ManualResetEvent> CreateEventObject(uint32_t* error) {
    return platform::ManualResetEvent::Create(error);
  }
  platform::ProcessStart StartChildProcess(const platform::ProcessLaunch& launch) override {
    return platform::StartProcess(launch);
  }
  platform::ProcessState QueryChildState(platform::ProcessHandle& process) override {
    return platform::QueryProcessState(process);
  }
  // Throws what std::thread throws when the system cannot make a thread.
  virtual std::thread CreateWorkerThread(std::function<void()> body) { return std::thread(std::move(body)); }
  void SleepFor(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  platform::ChildProcessFinder::QueryResult QueryJavaChild(platform::ChildProcessFinder& finder,
                                                           uint32_t parentId) override {
    return finder.Query(parentId);
  }
  uint32_t QueryJavaChildSnapshot(platform::ChildProcessFinder& finder, uint32_t parentId) override {
    return finder.QuerySnapshot(parentId);
  }
  // Whether a process snapshot may answer when the WMI query fails: only
  // under wine, whose WMI cannot run it; on Windows the start fails then.
  bool SnapshotReplacesFailedQuery() override { return platform::RunsUnderWine(); }
  std::shared_ptr<Orx::Service::LocalConfig::LocalConfig> SettingsTree() override { return GetConfig(); }
  std::wstring SettingsFileName() override {
    std::lock_guard<std::mutex> lock(sharedMutex_);
    return configManager ? configManager->GetFileName() : std::wstring();
  }

  const HostTimings& Timings() const { return timings_; }
  // Every started process in start order (ServiceThread only).
  const std::vector<platform::ProcessHandlePtr>& Processes() const { return children_.Processes(); }

 private:
  void StartWait();
  void StopWait();
  void CloseEvents();
  // Bounded; while the bus service's launch is still under way (its settings
  // are read), by what is left of the stop's wait hint, so that STOPPED
  // comes within it.
  void WaitForMicroserviceThread();
  void WaitForServiceThread();
  // Stops the launched bus service, if any, and refuses one launched later:
  // its run command then stops it itself.
  void StopLaunchedService();
  // Nobody waits for a bus service that will not run: the waits for its
  // registration and for the web server end.
  void EndBusServiceWaits();
  // Creates a worker thread into the slot; false (logged) when the system
  // could not make it.
  bool StartWorkerThread(std::thread& slot, const char* name, std::function<void()> body);
  // The bus service could not be started: nothing else would end the start,
  // and no child is started for it.
  void FailMicroservice(const std::string& why, LogLevel level);
  // Reports the status (under the lifecycle's lock).
  void SendStatus(uint32_t state, uint32_t win32ExitCode, uint32_t waitHint);
  // The registration wait and the web server wait of the run command.
  void AwaitBusService(const std::shared_ptr<Orx::Service::WindowsService::OrxWindowsMicroservice>& bus);

  std::atomic<bool> isServiceError{false};
  std::mutex sharedMutex_;  // service, microservice, configManager, config
  std::shared_ptr<IServe> service;
  std::shared_ptr<Orx::Service::WindowsService::OrxWindowsMicroservice> microservice;
  std::shared_ptr<Orx::Service::LocalConfig::LocalConfigManager> configManager;
  std::shared_ptr<Orx::Service::LocalConfig::LocalConfig> config;
  std::mutex statusMutex_;  // serviceStatus, checkPoint
  platform::ServiceStatus serviceStatus;
  platform::ServiceStatusHandle statusHandle = 0;
  uint32_t checkPoint = 1;

  HostTimings timings_;
  HostPaths paths_;
  std::shared_ptr<IServiceStatusReporter> statusReporter_;
  ProcessExit processExit_;
  HostEvents events_;
  ServiceLifecycle lifecycle_;
  ChildLaunches children_;
  std::thread serviceThread_;
  std::thread microserviceThread_;
  std::future<void> microserviceEnded_;
  std::future<void> serviceThreadEnded_;
};
